# Run after a test binary is linked: writes the names of its test suites (as set(<var> ...)) into
# SUITES_FILE, for the CTest script that registers one test per suite.
#   cmake -DTEST_EXECUTABLE=<binary> -DSUITES_FILE=<file> -DFILTER=<gtest filter> -P this file
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${FILTER}"
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Cannot list the tests of ${TEST_EXECUTABLE} (${_rc}):\n${_out}\n${_err}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites "")
foreach(_line IN LISTS _lines)
  # A suite's line starts in the first column and ends its name with a dot; a typed suite's line
  # adds "  # TypeParam = ...".
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND _suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _suites)
file(WRITE "${SUITES_FILE}.new" "set(_quibl_suites \"${_suites}\")\n")
file(RENAME "${SUITES_FILE}.new" "${SUITES_FILE}")
