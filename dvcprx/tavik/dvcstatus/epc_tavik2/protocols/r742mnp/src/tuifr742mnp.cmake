# The R742MNP model's TUIF control link and its engine message factory.
epc_module_unit(tuifr742mnp SOURCES tuifr742mnp.cpp DEPS tuif dvcprx_interfaces bootrom epc_trace)
