# The plug-in that the framework loads by file name: the library-level module
# object and GetPri2Module, the only symbol it exports. The units are static
# libraries of hidden symbols, nothing from a linked archive is exported, and
# the version script also keeps the standard library's template instances of
# module.cpp (shared-owner type information) inside.
add_library(Epc_Tavik2.ProtocolsR742MNP MODULE module.cpp)
set_target_properties(Epc_Tavik2.ProtocolsR742MNP PROPERTIES
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(Epc_Tavik2.ProtocolsR742MNP PRIVATE protocolsr742mnp pri2)
target_link_options(Epc_Tavik2.ProtocolsR742MNP PRIVATE -Wl,--exclude-libs,ALL
                    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/module.map)
set_property(TARGET Epc_Tavik2.ProtocolsR742MNP APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/module.map)
