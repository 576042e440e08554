# Script mode, run after a build by harness_discover_tests: lists the tests of EXECUTABLE and
# writes the CTest commands that register them to the CTest file that SETTINGS names, with the
# rest of what harness_discover_tests was given. See HarnessDiscovery.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/HarnessQuote.cmake")
include("${SETTINGS}")

set(command_items "${emulator}")
list(APPEND command_items "${EXECUTABLE}")
_harness_quote_each(command command_items)
string(APPEND command "${extra_args}")

# Property values are already quoted; an ignored test stays disabled whatever they say.
function(register out name exact_args disabled)
  _harness_quote(quoted_name "${name}")
  set(text "add_test(${quoted_name}${command}${exact_args})\n")
  set(all_properties "${properties}")
  if(disabled)
    string(APPEND all_properties " DISABLED TRUE")
  endif()
  if(all_properties)
    string(APPEND text "set_tests_properties(${quoted_name} PROPERTIES${all_properties})\n")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(listing "")
set(status "no emulator")
if(NOT crosscompiling OR emulator)
  execute_process(COMMAND ${emulator} "${EXECUTABLE}" --list --format json
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                  TIMEOUT ${timeout})
endif()
set(count 0)
if(status EQUAL 0)
  string(JSON count ERROR_VARIABLE json_error LENGTH "${listing}")
  if(json_error)
    set(status "unreadable list: ${json_error}")
  endif()
endif()

if(NOT status EQUAL 0)
  if(NOT crosscompiling)
    message(FATAL_ERROR "cannot list the tests of ${EXECUTABLE} (${status}; DISCOVERY_TIMEOUT "
                        "${timeout} s): ${errors}")
  endif()
  message(WARNING "cannot list the tests of ${EXECUTABLE} through the emulator (${status}); "
                  "registering it as one test")
  register(script "${target}" "" FALSE)
  file(WRITE "${ctest_file}" "${script}")
  return()
endif()

set(script "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON test_name GET "${listing}" ${index} name)
    string(JSON ignored GET "${listing}" ${index} ignored)
    _harness_quote(exact "${test_name}")
    if(ignored)
      register(test "${test_prefix}${test_name}${test_suffix}" " --exact ${exact} --include-ignored"
               TRUE)
    else()
      register(test "${test_prefix}${test_name}${test_suffix}" " --exact ${exact}" FALSE)
    endif()
    string(APPEND script "${test}")
  endforeach()
endif()
file(WRITE "${ctest_file}" "${script}")
