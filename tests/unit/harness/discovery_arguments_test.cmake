# Script mode: calls harness_discover_tests with arguments it must refuse, each in a cmake of its
# own, and checks that each call fails with the error that names the fault.
#   cmake -DHARNESS_CMAKE_DIR=<dir of HarnessDiscovery.cmake> -P discovery_arguments_test.cmake
if(DEFINED CALL)
  include("${HARNESS_CMAKE_DIR}/HarnessDiscovery.cmake")
  cmake_language(EVAL CODE "harness_discover_tests(${CALL})")
  return()
endif()

# <arguments> | <what the error must say>
set(cases
    [[suite PROPRETIES LABELS unit|unknown argument "PROPRETIES LABELS unit"]]
    [[suite TEST_PREFIX a. LABELS unit|unknown argument "LABELS unit"]]
    [[suite TEST_PREFIX|no value for TEST_PREFIX]]
    [[suite PROPERTIES|no value for PROPERTIES]]
    [[suite PROPERTIES LABELS unit TIMEOUT|PROPERTIES takes pairs of a name and a value]]
    [[suite DISCOVERY_TIMEOUT soon|DISCOVERY_TIMEOUT takes a whole number of seconds, not "soon"]]
    [[suite DISCOVERY_TIMEOUT 0|DISCOVERY_TIMEOUT takes a whole number of seconds, not "0"]]
    [[suite DISCOVERY_MODE PRE_BUILD|DISCOVERY_MODE takes POST_BUILD or PRE_TEST, not "PRE_BUILD"]]
    [[suite DISCOVERY_MODE|no value for DISCOVERY_MODE]]
    [[suite TEST_LIST|no value for TEST_LIST]]
    [[suite DISCOVERY_MODE PRE_TEST CTEST_FILE x.cmake|CTEST_FILE lists the tests after the build, and cannot go with DISCOVERY_MODE PRE_TEST]])

set(faults "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} call)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DHARNESS_CMAKE_DIR=${HARNESS_CMAKE_DIR}"
                          "-DCALL=${call}" -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  string(FIND "${output}" "harness_discover_tests(suite): ${expected}" found)
  if(status EQUAL 0 OR found EQUAL -1)
    string(APPEND faults "\n  harness_discover_tests(${call}): status ${status}, said: ${output}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "calls not refused as they should be:${faults}")
endif()
