# harness_discover_tests(<target> [TEST_PREFIX <prefix>] [TEST_SUFFIX <suffix>]
#                        [EXTRA_ARGS <args>...] [PROPERTIES <name> <value>...]
#                        [DISCOVERY_TIMEOUT <seconds>] [CTEST_FILE <file>])
#
# Registers each test of the harness executable <target> as its own CTest test, named
# <prefix><test name><suffix> and running `<target> <extra args> --exact <test name>
# --skipped-exit-code 77` with SKIP_RETURN_CODE 77 (a test that skips itself shows as skipped),
# so that CTest, CDash and editors see, select and time every test. PROPERTIES are set on each
# of them (LABELS, TIMEOUT, ENVIRONMENT, ...); a test's tags join the LABELS. Ignored rows become
# disabled tests (they run with --include-ignored when enabled by hand). Test names may hold any
# text: the generated commands quote them.
#
# The list is taken after every build of <target>, by running it with --list --format json; it
# must answer within DISCOVERY_TIMEOUT seconds (default 300). When cross-compiling, it runs
# through CMAKE_CROSSCOMPILING_EMULATOR; if there is none or it cannot run the executable, the
# executable is registered as one test named <target> instead, with a warning. With CTEST_FILE,
# the tests are written to <file> instead of being added to this directory's tests (to check the
# discovery itself). An argument it does not know fails the configuration.
include("${CMAKE_CURRENT_LIST_DIR}/HarnessQuote.cmake")

function(harness_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TEST_PREFIX;TEST_SUFFIX;CTEST_FILE;DISCOVERY_TIMEOUT"
                        "EXTRA_ARGS;PROPERTIES")
  if(ARG_UNPARSED_ARGUMENTS)
    list(JOIN ARG_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR "harness_discover_tests(${target}): unknown argument \"${unknown}\"")
  endif()
  # A keyword without values is a mistake, except EXTRA_ARGS, which may well be empty.
  list(REMOVE_ITEM ARG_KEYWORDS_MISSING_VALUES EXTRA_ARGS)
  if(ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "harness_discover_tests(${target}): no value for "
                        "${ARG_KEYWORDS_MISSING_VALUES}")
  endif()
  list(LENGTH ARG_PROPERTIES property_items)
  math(EXPR odd "${property_items} % 2")
  if(odd)
    message(FATAL_ERROR "harness_discover_tests(${target}): PROPERTIES takes pairs of a name and "
                        "a value")
  endif()
  set(timeout 300)
  if(DEFINED ARG_DISCOVERY_TIMEOUT)
    if(NOT ARG_DISCOVERY_TIMEOUT MATCHES "^[0-9]+$" OR ARG_DISCOVERY_TIMEOUT EQUAL 0)
      message(FATAL_ERROR "harness_discover_tests(${target}): DISCOVERY_TIMEOUT takes a whole "
                          "number of seconds, not \"${ARG_DISCOVERY_TIMEOUT}\"")
    endif()
    set(timeout "${ARG_DISCOVERY_TIMEOUT}")
  endif()

  _harness_quote_each(properties ARG_PROPERTIES)
  # The LABELS given, which a test's tags join: the last LABELS of a test's properties counts.
  set(labels "")
  list(FIND ARG_PROPERTIES LABELS labels_at)
  if(labels_at GREATER_EQUAL 0)
    math(EXPR labels_at "${labels_at} + 1")
    list(GET ARG_PROPERTIES ${labels_at} labels)
  endif()
  set(ctest_file "${ARG_CTEST_FILE}")
  if(NOT ctest_file)
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
    # Until the target is built there is no list: CTest then shows one test that says so.
    _harness_quote(quoted_file "${ctest_file}")
    set(placeholder "${target}_NOT_BUILT")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    file(WRITE "${include_file}"
         "if(EXISTS ${quoted_file})\n"
         "  include(${quoted_file})\n"
         "else()\n"
         "  add_test(${placeholder} ${placeholder})\n")
    if(properties)
      file(APPEND "${include_file}"
           "  set_tests_properties(${placeholder} PROPERTIES${properties})\n")
    endif()
    file(APPEND "${include_file}" "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  endif()

  # What the listing script needs, as a script of its own: names, arguments and property values
  # may hold any text, which a command line of the build tool would split or mangle.
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  _harness_quote_each(emulator_items emulator)
  _harness_quote_each(extra_args ARG_EXTRA_ARGS)
  set(test_prefix "${ARG_TEST_PREFIX}")
  set(test_suffix "${ARG_TEST_SUFFIX}")
  set(crosscompiling "${CMAKE_CROSSCOMPILING}")
  set(settings "set(emulator${emulator_items})\n")
  foreach(name IN ITEMS target ctest_file timeout test_prefix test_suffix extra_args properties
                        labels crosscompiling)
    _harness_quote(value "${${name}}")
    string(APPEND settings "set(${name} ${value})\n")
  endforeach()
  cmake_path(REMOVE_EXTENSION ctest_file LAST_ONLY OUTPUT_VARIABLE settings_file)
  string(APPEND settings_file "_discovery.cmake")
  file(WRITE "${settings_file}" "${settings}")

  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEXECUTABLE=$<TARGET_FILE:${target}>"
            "-DSETTINGS=${settings_file}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HarnessDiscoveryList.cmake"
    BYPRODUCTS "${ctest_file}"
    COMMENT "Listing the tests of ${target}"
    VERBATIM)
endfunction()
