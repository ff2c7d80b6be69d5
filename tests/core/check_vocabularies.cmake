# Checks that the plug-in carries the state vocabularies' name tables, which the
# module and its client modules build when their libraries load. The tables
# are hidden, so they are looked for in the full symbol table, not among the
# exports. Run as: cmake -DPLUGIN=<file> -DNM=<nm> -P check_vocabularies.cmake
execute_process(COMMAND ${NM} -C --defined-only ${PLUGIN} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}: ${result}")
endif()
foreach(table systemStateNames moonLedNames engineRebootNames)
  if(NOT listing MATCHES " zarn::dvcprx::epc_tavik::${table}\n")
    message(FATAL_ERROR "The plug-in has no ${table}")
  endif()
endforeach()
message(STATUS "Name tables present")
