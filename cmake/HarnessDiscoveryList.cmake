# Script mode, run after a build by harness_discover_tests: lists the tests of EXECUTABLE and
# writes the CTest commands that register them to CTEST_FILE. See HarnessDiscovery.cmake.
string(REPLACE "|" ";" emulator "${EMULATOR}")

# Bracket arguments keep names and paths exactly as they are in the generated script.
function(bracket out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

set(command "")
foreach(part IN LISTS emulator ITEMS "${EXECUTABLE}")
  bracket(quoted "${part}")
  string(APPEND command " ${quoted}")
endforeach()

set(listing "")
set(status "no emulator")
if(NOT CROSSCOMPILING OR emulator)
  execute_process(COMMAND ${emulator} "${EXECUTABLE}" --list --format json
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT 300)
endif()
set(count 0)
if(status EQUAL 0)
  string(JSON count ERROR_VARIABLE json_error LENGTH "${listing}")
  if(json_error)
    set(status "unreadable list: ${json_error}")
  endif()
endif()

if(NOT status EQUAL 0)
  if(NOT CROSSCOMPILING)
    message(FATAL_ERROR "cannot list the tests of ${EXECUTABLE} (${status}): ${errors}")
  endif()
  message(WARNING "cannot list the tests of ${EXECUTABLE} through the emulator (${status}); "
                  "registering it as one test")
  bracket(name "${TARGET}")
  file(WRITE "${CTEST_FILE}" "add_test(${name}${command})\n")
  return()
endif()

set(script "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON test_name GET "${listing}" ${index} name)
    string(JSON ignored GET "${listing}" ${index} ignored)
    bracket(ctest_name "${TEST_PREFIX}${test_name}")
    bracket(exact "${test_name}")
    if(ignored)
      string(APPEND script "add_test(${ctest_name}${command} --exact ${exact} --include-ignored)\n"
                           "set_tests_properties(${ctest_name} PROPERTIES DISABLED TRUE)\n")
    else()
      string(APPEND script "add_test(${ctest_name}${command} --exact ${exact})\n")
    endif()
  endforeach()
endif()
file(WRITE "${CTEST_FILE}" "${script}")
