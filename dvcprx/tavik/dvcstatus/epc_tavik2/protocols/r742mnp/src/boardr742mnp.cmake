# The R742MNP board with its printer-ready client.
epc_module_unit(boardr742mnp SOURCES boardr742mnp.cpp DEPS board epc_trace transferi)
