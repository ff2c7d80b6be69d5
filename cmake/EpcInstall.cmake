# What "cmake --install" puts where, the exported CMake package and the Debian
# package. The installed tree is relocatable: every RUNPATH is relative to
# the file that carries it, and epc-host finds its plug-in and settings
# relative to its own folder.
#
#   bin/epc-host
#   lib/lib*.so                         the platform stand-ins and their test controls
#   lib/epc_tavik2/Epc_Tavik2.ProtocolsR742MNP.so
#   include/epc_tavik2/                 the module's and the platform's interface headers
#   lib/cmake/EpcTavik2/                the package: find_package(EpcTavik2)
#   share/epc_tavik2/                   example.settings, scenarios/

include(CMakePackageConfigHelpers)

set(_epc_package EpcTavik2)
set(_epc_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${_epc_package})

get_property(_epc_platform GLOBAL PROPERTY EPC_PLATFORM_LIBRARIES)
get_property(_epc_header_dirs GLOBAL PROPERTY EPC_PLATFORM_HEADER_DIRS)

# The stand-ins' test controls: epc-host and the simulated engine run on them.
set(_epc_controls)
foreach(_epc_lib IN LISTS _epc_platform)
  if(TARGET ${_epc_lib}_testing)
    list(APPEND _epc_controls ${_epc_lib}_testing)
  endif()
endforeach()

file(RELATIVE_PATH _epc_lib_from_bin /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH _epc_lib_from_plugin /p/${EPC_INSTALL_PLUGINDIR} /p/${CMAKE_INSTALL_LIBDIR})

foreach(_epc_lib IN LISTS _epc_platform _epc_controls)
  get_target_property(_epc_type ${_epc_lib} TYPE)
  if(NOT _epc_type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${_epc_lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
set_target_properties(epc-host PROPERTIES INSTALL_RPATH "$ORIGIN/${_epc_lib_from_bin}")
if(TARGET Epc_Tavik2.ProtocolsR742MNP)
  set_target_properties(Epc_Tavik2.ProtocolsR742MNP PROPERTIES INSTALL_RPATH "$ORIGIN/${_epc_lib_from_plugin}")
  install(TARGETS Epc_Tavik2.ProtocolsR742MNP LIBRARY DESTINATION ${EPC_INSTALL_PLUGINDIR} COMPONENT runtime)
endif()

# The interfaces an integrator builds against, as EpcTavik2:: targets.
set_target_properties(epc_tavik2_interfaces PROPERTIES EXPORT_NAME interfaces)
install(TARGETS ${_epc_platform} epc_tavik2_interfaces EXPORT ${_epc_package}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        INCLUDES DESTINATION ${EPC_INSTALL_INCLUDEDIR})
install(TARGETS ${_epc_controls} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(TARGETS epc-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

foreach(_epc_dir IN LISTS _epc_header_dirs)
  install(DIRECTORY ${_epc_dir}/ DESTINATION ${EPC_INSTALL_INCLUDEDIR} COMPONENT development
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dvcprx/tavik/dvcstatus/epc_tavik2/interfaces/
        DESTINATION ${EPC_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")

install(FILES ${PROJECT_SOURCE_DIR}/sim/settings/example.settings DESTINATION ${EPC_INSTALL_DATADIR}
        COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${EPC_INSTALL_DATADIR}/scenarios
        COMPONENT runtime FILES_MATCHING PATTERN "*.scn")

install(EXPORT ${_epc_package}Targets NAMESPACE ${_epc_package}:: DESTINATION ${_epc_cmakedir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/EpcTavik2Config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}Config.cmake
                              INSTALL_DESTINATION ${_epc_cmakedir} PATH_VARS EPC_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}ConfigVersion.cmake
        DESTINATION ${_epc_cmakedir} COMPONENT development)

# The Debian package: "cpack -G DEB" in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME epc-tavik2)
set(CPACK_PACKAGE_VENDOR "EPC Tavik2")
set(CPACK_PACKAGE_CONTACT "EPC Tavik2 developers <epc-tavik2@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found through the RUNPATHs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
include(CPack)
