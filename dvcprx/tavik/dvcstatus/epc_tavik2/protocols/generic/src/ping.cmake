# The engine reachability probe, on the system's ICMP echo helper.
epc_module_unit(ping SOURCES ping.cpp DEPS epc_tavik2_interfaces active_object epc_trace modelsettings connector icmp lang)
