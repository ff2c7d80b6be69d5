# The admin login token with its MD5 and RC2 primitives; it depends on nothing
# else in the module.
epc_module_unit(logintoken SOURCES logintoken.cpp md5.cpp rc2.cpp DEPS lang)
