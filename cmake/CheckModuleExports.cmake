# Fails unless the module's defined dynamic symbols are exactly the expected entry points:
#   cmake -DNM=<nm> -DMODULE=<file> -DEXPECTED=<name,name...> -P CheckModuleExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${_err}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_found)
foreach(_line IN LISTS _lines)
  # "<address> <type> <name>"; the name is the last field.
  if(_line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    list(APPEND _found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT _found)
string(REPLACE "," ";" _expected "${EXPECTED}")
list(SORT _expected)
if(NOT _found STREQUAL _expected)
  message(FATAL_ERROR "${MODULE} exports [${_found}], expected exactly [${_expected}]")
endif()
message(STATUS "${MODULE} exports [${_found}]")
