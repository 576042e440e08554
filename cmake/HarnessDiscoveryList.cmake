# Script mode, run after a build by harness_discover_tests: lists the tests of EXECUTABLE and
# writes the CTest commands that register them to the CTest file that SETTINGS names, with the
# rest of what harness_discover_tests was given. See HarnessDiscovery.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/HarnessQuote.cmake")
include("${SETTINGS}")

set(command_items "${emulator}")
list(APPEND command_items "${EXECUTABLE}")
_harness_quote_each(command command_items)
string(APPEND command "${extra_args}")

# Property values are already quoted; an ignored test stays disabled whatever they say, and its
# tags (a list) join the LABELS given. A test that skips itself at run time ends its process with
# the status that CTest is told means skipped.
set(skipped_status 77)
function(register out name exact_args disabled tags)
  _harness_quote(quoted_name "${name}")
  set(text "add_test(${quoted_name}${command}${exact_args} --skipped-exit-code ${skipped_status})\n")
  set(all_properties "${properties} SKIP_RETURN_CODE ${skipped_status}")
  if(disabled)
    string(APPEND all_properties " DISABLED TRUE")
  endif()
  if(tags)
    set(all_labels ${labels} ${tags})
    _harness_quote(quoted_labels "${all_labels}")
    string(APPEND all_properties " LABELS ${quoted_labels}")
  endif()
  string(APPEND text "set_tests_properties(${quoted_name} PROPERTIES${all_properties})\n")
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
  register(script "${target}" "" FALSE "")
  file(WRITE "${ctest_file}" "${script}")
  return()
endif()

set(script "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON test_name GET "${listing}" ${index} name)
    string(JSON ignored GET "${listing}" ${index} ignored)
    set(tags "")
    string(JSON tag_count ERROR_VARIABLE no_tags LENGTH "${listing}" ${index} tags)
    if(NOT no_tags AND tag_count GREATER 0)
      math(EXPR last_tag "${tag_count} - 1")
      foreach(tag_index RANGE ${last_tag})
        string(JSON tag GET "${listing}" ${index} tags ${tag_index})
        list(APPEND tags "${tag}")
      endforeach()
    endif()
    _harness_quote(exact "${test_name}")
    if(ignored)
      register(test "${test_prefix}${test_name}${test_suffix}" " --exact ${exact} --include-ignored"
               TRUE "${tags}")
    else()
      register(test "${test_prefix}${test_name}${test_suffix}" " --exact ${exact}" FALSE "${tags}")
    endif()
    string(APPEND script "${test}")
  endforeach()
endif()
file(WRITE "${ctest_file}" "${script}")
