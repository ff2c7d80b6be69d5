# The R742MNP engine's identity on the accessor link.
epc_module_unit(accessorr742mnp SOURCES accessorr742mnp.cpp DEPS accessor modelsettings epc_trace)
