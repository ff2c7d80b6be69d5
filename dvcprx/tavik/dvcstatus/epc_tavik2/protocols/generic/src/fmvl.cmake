# The FMVL status link.
epc_module_unit(fmvl SOURCES fmvl.cpp DEPS active_object epc_trace fmvli)
