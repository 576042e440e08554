# Read by CTest after the discovered tests: a project's own properties on the tests that
# harness_discover_tests named in its TEST_LIST variable.
set_tests_properties(${harness_only_tests} PROPERTIES LABELS "consumer;listed")
