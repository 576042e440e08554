include(HarnessDiscovery)

# vorn_unit_test(<name> SOURCES <files...> [LIBS <targets...>]): one harness-driven unit
# suite, each of its tests registered with CTest as <name>.<test>.
function(vorn_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vorn_target(${name})
  target_link_libraries(${name} PRIVATE vorn_harness_main ${ARG_LIBS})
  harness_discover_tests(${name} TEST_PREFIX ${name}.)
endfunction()
