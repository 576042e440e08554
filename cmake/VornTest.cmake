include(HarnessDiscovery)

# vorn_unit_test(<name> SOURCES <files...> [LIBS <targets...>] [LABEL <kind>]): one
# harness-driven suite, each of its tests registered with CTest as <name>.<test> and labelled
# with its kind (default: unit), so `ctest -L <kind>` runs one kind.
function(vorn_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LABEL" "SOURCES;LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_unit_test(${name}): unknown argument \"${ARG_UNPARSED_ARGUMENTS}\"")
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vorn_target(${name})
  target_link_libraries(${name} PRIVATE vorn_harness_main ${ARG_LIBS})
  harness_discover_tests(${name} TEST_PREFIX ${name}. PROPERTIES LABELS ${ARG_LABEL})
endfunction()

# vorn_start_first(<test>...): tests of this directory that take far longer than the rest.
# CTest running tests at once starts them first, even before it has timed a run of its own (a
# fresh clone), so that the run does not wait on a long test that started last. Call it after
# the suites that hold them; a name that matches no test is passed over.
function(vorn_start_first)
  set(text "")
  foreach(test IN LISTS ARGN)
    string(APPEND text "set_tests_properties([==[${test}]==] PROPERTIES COST 1000)\n")
  endforeach()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/start_first.cmake")
  file(WRITE "${file}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
