# Checks that the plug-in exports GetPri2Module and nothing else of its own.
# Run as: cmake -DPLUGIN=<file> -DNM=<nm> -P check_exports.cmake
#
# `nm -D --defined-only` also lists the symbols that the toolchain's start and
# end files and the linker add to every shared object; they are not the
# module's and are filtered out: _init, _fini, _edata, _end, __bss_start,
# __data_start, data_start, __dso_handle, _IO_stdin_used, and the sanitizer
# runtimes' markers (__asan_*, __ubsan_*, __tsan_*, __sanitizer_*).
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}: ${result}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(own "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE " .*" "" symbol "${line}")
  if(symbol MATCHES "^(_init|_fini|_edata|_end|__bss_start|__data_start|data_start|__dso_handle|_IO_stdin_used)$"
     OR symbol MATCHES "^__(asan|ubsan|tsan|sanitizer)_")
    continue()
  endif()
  list(APPEND own "${symbol}")
endforeach()
if(NOT own STREQUAL "GetPri2Module")
  message(FATAL_ERROR "The plug-in's own exports are [${own}], expected [GetPri2Module]")
endif()
message(STATUS "Only export: ${own}")
