# Helpers shared by the project's CMakeLists files.

# Includes every *.cmake fragment of the current folder, in name order. Folders
# that hold several units give each unit a fragment of its own.
macro(epc_include_unit_fragments)
  file(GLOB _epc_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _epc_fragments)
  foreach(_epc_fragment IN LISTS _epc_fragments)
    include(${_epc_fragment})
  endforeach()
endmacro()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
macro(epc_add_subfolders)
  file(GLOB _epc_children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _epc_children)
  foreach(_epc_child IN LISTS _epc_children)
    if(IS_DIRECTORY ${_epc_child} AND EXISTS ${_epc_child}/CMakeLists.txt)
      add_subdirectory(${_epc_child})
    endif()
  endforeach()
endmacro()

# A unit of the engine-protocol module: a static library of position
# independent code whose symbols stay hidden inside the plug-in.
function(epc_module_unit name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# A platform stand-in library: include/ holds the interface headers the module
# compiles against, src/ the implementation. Its symbols are exported.
function(epc_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # The headers are installed with the library (EpcInstall.cmake).
  set(_epc_includes $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${EPC_INSTALL_PLATFORM_INCLUDEDIR}>)
  set_property(GLOBAL APPEND PROPERTY EPC_PLATFORM_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY EPC_PLATFORM_HEADER_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(ARG_SOURCES)
    add_library(${name} SHARED ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${_epc_includes})
    if(ARG_DEPS)
      target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_epc_includes})
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
  endif()
endfunction()

# A test program of GoogleTest cases, each case registered with ctest.
# LABEL: unit (the default), platform, e2e or corpus, for "ctest -L".
function(epc_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${ARG_LABEL})
endfunction()
