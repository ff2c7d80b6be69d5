# The TUIF control link: the session with the engine's control interface.
epc_module_unit(tuif SOURCES tuif.cpp
                DEPS epc_tavik2_interfaces dvcprx_interfaces active_object epc_trace modelsettings ao tuifi)
