# Checks that the module compiles against the platform's headers and the C++
# standard library alone, so that it builds for each of the platform's targets:
# every header or source under dvcprx/ and proglibs/ (test controls in testing/
# folders aside) includes only
#   - a header of the C++ standard library, in its C++ form (<cstring>, not
#     <string.h>: the C forms declare the system's own names as well);
#   - a header of the module itself, found beside the file or under one of the
#     module's folders;
#   - a header of a platform library's include/ folder (platform/*/include);
#   - Boost.Regex and Boost's assertion handler, in the boot-ROM classifier.
# And no build file of the module names a test control library (*_testing).
# Run as: cmake -DROOT=<source tree> -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)

set(standard
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
    climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem
    format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator
    latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
    ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
    stop_token streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility valarray variant vector version)
# Where Boost may be used, and which of its headers.
set(classifier_dir "dvcprx/tavik/dvccom/tavik/tuif/bootrom/code/src/")
set(classifier_boost "^boost/(regex|assert)(\\.hpp|/)")

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(module_files "")
foreach(top dvcprx proglibs)
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.h ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.hh
       ${ROOT}/${top}/*.ipp ${ROOT}/${top}/*.inl ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.cc ${ROOT}/${top}/*.cxx)
  list(APPEND module_files ${found})
endforeach()
list(FILTER module_files EXCLUDE REGEX "(^|/)testing/")
set(module_headers ${module_files})
list(FILTER module_headers INCLUDE REGEX "\\.(h|hpp|hh|ipp|inl)$")
if(NOT module_files)
  message(FATAL_ERROR "No module sources under ${ROOT}/dvcprx or ${ROOT}/proglibs")
endif()

# True in ${out} when the include names a module header: beside the file, or
# at the end of a module header's path (as one of the module's include
# folders would find it).
function(is_module_header out name from_dir)
  set(${out} FALSE PARENT_SCOPE)
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" name_pattern "${name}")
  get_filename_component(beside "${ROOT}/${from_dir}/${name}" ABSOLUTE)
  file(RELATIVE_PATH beside_relative ${ROOT} ${beside})
  foreach(header IN LISTS module_headers)
    if(header STREQUAL beside_relative OR header MATCHES "(^|/)${name_pattern}$")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(bad "")
set(checked 0)
foreach(file IN LISTS module_files)
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${ROOT}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(close "\"")
    if(kind STREQUAL "<")
      set(close ">")
    endif()
    set(name "${CMAKE_MATCH_2}")
    math(EXPR checked "${checked} + 1")
    if(kind STREQUAL "<" AND name IN_LIST standard)
      continue()
    endif()
    if(kind STREQUAL "<" AND name MATCHES "${classifier_boost}" AND file MATCHES "^${classifier_dir}")
      continue()
    endif()
    file(GLOB platform_header ${ROOT}/platform/*/include/${name})
    if(platform_header)
      continue()
    endif()
    is_module_header(own "${name}" "${dir}")
    if(own)
      continue()
    endif()
    string(APPEND bad "\n  ${file}:${number}: ${kind}${name}${close} is neither the C++ standard library's, "
                      "nor the module's own, nor a platform library's include/ header")
  endforeach()
endforeach()

# The module's build files: each unit links platform libraries, never their
# test controls.
set(build_files "")
foreach(top dvcprx proglibs)
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/CMakeLists.txt ${ROOT}/${top}/*.cmake)
  list(APPEND build_files ${found})
endforeach()
list(FILTER build_files EXCLUDE REGEX "(^|/)testing/")
foreach(file IN LISTS build_files)
  file(STRINGS ${ROOT}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "#.*" "" code "${line}")
    if(code MATCHES "([A-Za-z0-9_.:-]+_testing)([^A-Za-z0-9_]|$)")
      string(APPEND bad "\n  ${file}:${number}: names the test control library ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "The module reaches beyond the standard library and the platform's headers:${bad}")
endif()
list(LENGTH module_files files)
message(STATUS "${checked} includes of ${files} module files: the standard library, the module's own "
               "and the platform's headers only")
