# The R742MNP module object.
epc_module_unit(protocolsr742mnp SOURCES protocolsr742mnp.cpp
                DEPS protocolsgeneric accessorr742mnp tuifr742mnp boardr742mnp)
