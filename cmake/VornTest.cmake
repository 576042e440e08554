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
