# The model's settings, read through the system configuration.
epc_module_unit(modelsettings SOURCES modelsettings.cpp DEPS systemconfig)
