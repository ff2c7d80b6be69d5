#The accessor link : session, connect sequence, retries and teardown.
epc_module_unit(accessor SOURCES accessor.cpp DEPS epc_tavik2_interfaces active_object epc_trace logintoken
                    modelsettings accessori systemconfig connector timeservice)
