# What "cmake --install" puts where, the exported CMake package and the Debian
# packages. The installed tree is relocatable: every RUNPATH is relative to
# the file that carries it, and epc-host finds its plug-in and settings
# relative to its own folder.
#
#   bin/epc-host
#   lib/<triplet>/epc-tavik2/              the platform stand-ins, their test controls
#                                          and Epc_Tavik2.ProtocolsR742MNP.so, private
#   lib/<triplet>/cmake/EpcTavik2/         the package: find_package(EpcTavik2)
#   include/epc_tavik2/                    the module's interface headers: <epc_tavik2/...>
#   include/epc_tavik2/platform/           the platform's interface headers and those of
#                                          its test controls, under their own names
#   share/epc-tavik2/                      example.settings, scenarios/
#   share/man/man1/epc-host.1.gz, share/man/man5/epc-host-scenario.5.gz,
#   share/bash-completion/completions/epc-host
#   share/doc/<package>/                   copyright, changelog.Debian.gz
#
# Components, one Debian package each: runtime (epc-tavik2), development
# (epc-tavik2-dev) and testing (epc-tavik2-testing-dev: the test controls'
# headers and CMake targets; their libraries are in the runtime, as epc-host
# runs on them).

include(CMakePackageConfigHelpers)

set(_epc_package EpcTavik2)
set(_epc_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${_epc_package})

get_property(_epc_platform GLOBAL PROPERTY EPC_PLATFORM_LIBRARIES)
get_property(_epc_header_dirs GLOBAL PROPERTY EPC_PLATFORM_HEADER_DIRS)

# The stand-ins' test controls: epc-host and the simulated engine run on them.
set(_epc_controls)
set(_epc_control_header_dirs)
foreach(_epc_lib IN LISTS _epc_platform)
  if(TARGET ${_epc_lib}_testing)
    list(APPEND _epc_controls ${_epc_lib}_testing)
    get_target_property(_epc_dir ${_epc_lib}_testing SOURCE_DIR)
    list(APPEND _epc_control_header_dirs ${_epc_dir}/testing/include)
  endif()
endforeach()

file(RELATIVE_PATH _epc_private_from_bin /p/${CMAKE_INSTALL_BINDIR} /p/${EPC_INSTALL_PRIVATE_LIBDIR})
file(RELATIVE_PATH _epc_private_from_plugin /p/${EPC_INSTALL_PLUGINDIR} /p/${EPC_INSTALL_PRIVATE_LIBDIR})
string(REGEX REPLACE "/$" "" _epc_private_from_plugin "$ORIGIN/${_epc_private_from_plugin}")

foreach(_epc_lib IN LISTS _epc_platform _epc_controls)
  get_target_property(_epc_type ${_epc_lib} TYPE)
  if(NOT _epc_type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${_epc_lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
set_target_properties(epc-host PROPERTIES INSTALL_RPATH "$ORIGIN/${_epc_private_from_bin}")
if(TARGET Epc_Tavik2.ProtocolsR742MNP)
  set_target_properties(Epc_Tavik2.ProtocolsR742MNP PROPERTIES INSTALL_RPATH "${_epc_private_from_plugin}")
  install(TARGETS Epc_Tavik2.ProtocolsR742MNP LIBRARY DESTINATION ${EPC_INSTALL_PLUGINDIR} COMPONENT runtime)
endif()

# The interfaces an integrator builds against, as EpcTavik2:: targets; the
# test controls as EpcTavik2::<library>_testing, the package's "testing"
# component.
set_target_properties(epc_tavik2_interfaces PROPERTIES EXPORT_NAME interfaces)
install(TARGETS ${_epc_platform} epc_tavik2_interfaces EXPORT ${_epc_package}Targets
        LIBRARY DESTINATION ${EPC_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
install(TARGETS ${_epc_controls} EXPORT ${_epc_package}TestingTargets
        LIBRARY DESTINATION ${EPC_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime
        INCLUDES DESTINATION ${EPC_INSTALL_PLATFORM_INCLUDEDIR})
install(TARGETS epc-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

foreach(_epc_dir IN LISTS _epc_header_dirs)
  install(DIRECTORY ${_epc_dir}/ DESTINATION ${EPC_INSTALL_PLATFORM_INCLUDEDIR} COMPONENT development
          FILES_MATCHING PATTERN "*.h")
endforeach()
foreach(_epc_dir IN LISTS _epc_control_header_dirs)
  install(DIRECTORY ${_epc_dir}/ DESTINATION ${EPC_INSTALL_PLATFORM_INCLUDEDIR} COMPONENT testing
          FILES_MATCHING PATTERN "*.h")
endforeach()
# The module's own headers only: its recording doubles beneath them are not
# installed.
file(GLOB _epc_interface_headers ${PROJECT_SOURCE_DIR}/dvcprx/tavik/dvcstatus/epc_tavik2/interfaces/*.h)
install(FILES ${_epc_interface_headers} DESTINATION ${EPC_INSTALL_INCLUDEDIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/sim/settings/example.settings DESTINATION ${EPC_INSTALL_DATADIR}
        COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${EPC_INSTALL_DATADIR}/scenarios
        COMPONENT runtime FILES_MATCHING PATTERN "*.scn")

install(EXPORT ${_epc_package}Targets NAMESPACE ${_epc_package}:: DESTINATION ${_epc_cmakedir}
        COMPONENT development)
install(EXPORT ${_epc_package}TestingTargets NAMESPACE ${_epc_package}:: DESTINATION ${_epc_cmakedir}
        COMPONENT testing)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/EpcTavik2Config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}Config.cmake
                              INSTALL_DESTINATION ${_epc_cmakedir} PATH_VARS EPC_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${_epc_package}ConfigVersion.cmake
        DESTINATION ${_epc_cmakedir} COMPONENT development)

# The Debian packages: "cpack -G DEB" in a build folder.
set(_epc_deb_release 1)
set(_epc_deb_version ${PROJECT_VERSION}-${_epc_deb_release})
set(_epc_deb_runtime epc-tavik2)
set(_epc_deb_development epc-tavik2-dev)
set(_epc_deb_testing epc-tavik2-testing-dev)

# The man page and the changelog are compressed as Debian keeps them: gzip at
# its best, without a name or a time stamp, so that two builds give the same
# bytes.
find_program(EPC_GZIP gzip REQUIRED)
function(epc_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${EPC_GZIP} -9 -n -c ${source} OUTPUT_FILE ${target} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(_epc_pkgdir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_epc_pkgdir})
epc_gzip(${PROJECT_SOURCE_DIR}/sim/host/epc-host.1 ${_epc_pkgdir}/epc-host.1.gz)
install(FILES ${_epc_pkgdir}/epc-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
# The scenario language's page, made at build time from the vocabulary (sim/host).
install(FILES ${EPC_SCENARIO_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/sim/host/epc-host.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME epc-host COMPONENT runtime)

set(EPC_DEB_VERSION ${_epc_deb_version})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_epc_pkgdir}/changelog.Debian @ONLY)
epc_gzip(${_epc_pkgdir}/changelog.Debian ${_epc_pkgdir}/changelog.Debian.gz)
foreach(_epc_component IN ITEMS runtime development testing)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_epc_pkgdir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_epc_deb_${_epc_component}} COMPONENT ${_epc_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${_epc_deb_runtime})
set(CPACK_PACKAGE_VENDOR "EPC Tavik2")
set(CPACK_PACKAGE_CONTACT "EPC Tavik2 developers <epc-tavik2@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                               WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development testing)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${_epc_deb_release})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The packaged binaries are stripped of their debug symbols. (CMake 3.25's
# CPACK_DEBIAN_DEBUGINFO_PACKAGE builds a -dbgsym package whose md5sums name
# the staging folder, which dpkg and lintian reject.)
set(CPACK_STRIP_FILES ON)
# Each package's description opens with its own synopsis: CPack puts any
# summary but its default one in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_epc_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found through the RUNPATHs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "EPC Tavik2 engine-protocol module (R742MNP) with its controller host
The engine-protocol module of a print controller for the R742MNP engine model,
as the plug-in the controller's module framework loads, with the platform
stand-ins it runs on and epc-host: the controller host that runs the module
against a simulated engine, plays scenarios, offers a shell and explores
random scenarios. The example settings and the scenarios are included.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${_epc_deb_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "EPC Tavik2 engine-protocol module: development files
The interface headers of the EPC Tavik2 engine-protocol module, under
<epc_tavik2/...>, and those of the platform libraries it runs on, with the
CMake package: find_package(EpcTavik2) gives EpcTavik2::interfaces and one
EpcTavik2::<library> target per platform library.")

set(CPACK_DEBIAN_TESTING_PACKAGE_NAME ${_epc_deb_testing})
set(CPACK_DEBIAN_TESTING_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_TESTING_DEPENDS development)
set(CPACK_DEBIAN_TESTING_DESCRIPTION
    "EPC Tavik2 engine-protocol module: test controls of the platform
The headers and CMake targets of the platform stand-ins' test controls:
deterministic active objects on a virtual clock, fake services with a journal
of their calls, and the capture sink of the diagnostic records.
find_package(EpcTavik2 COMPONENTS testing) gives one
EpcTavik2::<library>_testing target each.")
include(CPack)
