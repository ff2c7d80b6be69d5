# The boot-ROM console classifier and the handler of Boost's internal
# assertions. The handler switch is public: every unit that includes Boost
# headers must see the same BOOST_ASSERT, so each links this unit.
epc_module_unit(bootrom SOURCES bootrom.cpp assertionhook.cpp
                DEPS dvcprx_interfaces epc_trace lang Boost::regex)
target_compile_definitions(bootrom PUBLIC BOOST_ENABLE_ASSERT_HANDLER)
