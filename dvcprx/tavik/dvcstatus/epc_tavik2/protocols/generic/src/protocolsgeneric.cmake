# The module object and hub, generic over the engine model.
epc_module_unit(protocolsgeneric SOURCES protocolsgeneric.cpp
                DEPS accessor tuif board fmvl ping pri2 ssm2i systemconfig connector ao
                     active_object epc_trace epc_tavik2_interfaces)
