# harness_discover_tests(<target> [TEST_PREFIX <prefix>] [TEST_SUFFIX <suffix>]
#                        [EXTRA_ARGS <args>...] [PROPERTIES <name> <value>...]
#                        [DISCOVERY_TIMEOUT <seconds>] [DISCOVERY_MODE POST_BUILD|PRE_TEST]
#                        [TEST_LIST <variable>] [CTEST_FILE <file>])
#
# Registers each test of the harness executable <target> as its own CTest test, named
# <prefix><test name><suffix> and running `<target> <extra args> --exact <test name>
# --skipped-exit-code 77` with SKIP_RETURN_CODE 77 (a test that skips itself shows as skipped),
# so that CTest, CDash and editors see, select and time every test. PROPERTIES are set on each
# of them (LABELS, TIMEOUT, ENVIRONMENT, ...); a test's tags join the LABELS. Ignored rows become
# disabled tests (they run with --include-ignored when enabled by hand). Test names may hold any
# text: the generated commands quote them.
#
# The list is taken by running <target> with --list --format json: after every build of it
# (DISCOVERY_MODE POST_BUILD, the default), or when CTest starts and finds the executable newer
# than the list (PRE_TEST: for builds whose executables cannot run on the build machine, or to
# keep the build from running them). It must answer within DISCOVERY_TIMEOUT seconds (default
# 300). When cross-compiling, it runs through CMAKE_CROSSCOMPILING_EMULATOR; if there is none or
# it cannot run the executable, the executable is registered as one test named <target>
# instead, with a warning. Under a multi-configuration generator each configuration has a list
# of its own, and `ctest -C <config>` runs that configuration's executable. The tests' names are
# also set, as a list, in the variable TEST_LIST names (default <target>_TESTS), for a CTest
# include file that sets more properties. With CTEST_FILE, the tests are written to <file>
# instead of being added to this directory's tests (to check the discovery itself; after the
# build only). An argument it does not know fails the configuration.
include("${CMAKE_CURRENT_LIST_DIR}/HarnessQuote.cmake")

function(harness_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
                        "TEST_PREFIX;TEST_SUFFIX;CTEST_FILE;DISCOVERY_TIMEOUT;DISCOVERY_MODE;TEST_LIST"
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
  set(mode POST_BUILD)
  if(DEFINED ARG_DISCOVERY_MODE)
    if(NOT ARG_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
      message(FATAL_ERROR "harness_discover_tests(${target}): DISCOVERY_MODE takes POST_BUILD or "
                          "PRE_TEST, not \"${ARG_DISCOVERY_MODE}\"")
    endif()
    set(mode "${ARG_DISCOVERY_MODE}")
  endif()
  if(ARG_CTEST_FILE AND mode STREQUAL "PRE_TEST")
    message(FATAL_ERROR "harness_discover_tests(${target}): CTEST_FILE lists the tests after the "
                        "build, and cannot go with DISCOVERY_MODE PRE_TEST")
  endif()
  set(test_list "${target}_TESTS")
  if(DEFINED ARG_TEST_LIST)
    set(test_list "${ARG_TEST_LIST}")
  endif()

  _harness_quote_each(properties ARG_PROPERTIES)
  # The LABELS given, which a test's tags join: the last LABELS of a test's properties counts.
  set(labels "")
  list(FIND ARG_PROPERTIES LABELS labels_at)
  if(labels_at GREATER_EQUAL 0)
    math(EXPR labels_at "${labels_at} + 1")
    list(GET ARG_PROPERTIES ${labels_at} labels)
  endif()
  # One list per configuration: a multi-configuration build holds an executable for each.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  if(ARG_CTEST_FILE)
    set(ctest_file "${ARG_CTEST_FILE}")
    cmake_path(REMOVE_EXTENSION ctest_file LAST_ONLY OUTPUT_VARIABLE settings_file)
    string(APPEND settings_file "_discovery.cmake")
  else()
    set(ctest_file "${base}_tests.cmake")
    if(multi_config)
      set(ctest_file "${base}_tests-$<CONFIG>.cmake")
    endif()
    set(settings_file "${base}_discovery.cmake")
    _harness_write_include("${target}" "${mode}" "${ctest_file}" "${settings_file}"
                           "${properties}")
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
  foreach(name IN ITEMS target timeout test_prefix test_suffix extra_args properties labels
                        test_list crosscompiling)
    _harness_quote(value "${${name}}")
    string(APPEND settings "set(${name} ${value})\n")
  endforeach()
  file(WRITE "${settings_file}" "${settings}")

  if(mode STREQUAL "POST_BUILD")
    add_custom_command(
      TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DEXECUTABLE=$<TARGET_FILE:${target}>"
              "-DSETTINGS=${settings_file}" "-DCTEST_FILE=${ctest_file}"
              -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HarnessDiscoveryList.cmake"
      BYPRODUCTS "${ctest_file}"
      COMMENT "Listing the tests of ${target}"
      VERBATIM)
  endif()
endfunction()

# _harness_write_include(<target> <mode> <ctest file> <settings file> <quoted properties>): the
# file CTest reads for <target>'s tests, one per configuration (the ctest file's $<CONFIG>
# names it). Where the list is not there (the target not built, for this configuration, or no
# configuration asked for) CTest shows one test that says so, <target>_NOT_BUILT. In PRE_TEST
# mode the file lists the tests first whenever the executable or the settings are newer.
function(_harness_write_include target mode ctest_file settings_file properties)
  set(placeholder "${target}_NOT_BUILT")
  set(show_placeholder "  add_test(${placeholder} ${placeholder})\n")
  if(properties)
    string(APPEND show_placeholder "  set_tests_properties(${placeholder} PROPERTIES${properties})\n")
  endif()
  _harness_quote(quoted_tests "${ctest_file}")
  set(include_tests "  include(${quoted_tests})\n")
  if(mode STREQUAL "PRE_TEST")
    _harness_quote(executable "$<TARGET_FILE:${target}>")
    _harness_quote(settings "${settings_file}")
    _harness_quote(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HarnessDiscoveryList.cmake")
    set(guard "EXISTS ${executable}")
    string(PREPEND include_tests
           "  if(NOT EXISTS ${quoted_tests} OR NOT ${quoted_tests} IS_NEWER_THAN ${executable}\n"
           "     OR NOT ${quoted_tests} IS_NEWER_THAN ${settings})\n"
           "    set(EXECUTABLE ${executable})\n"
           "    set(SETTINGS ${settings})\n"
           "    set(CTEST_FILE ${quoted_tests})\n"
           "    include(${script})\n"
           "  endif()\n")
  else()
    set(guard "EXISTS ${quoted_tests}")
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(include_file "${base}_include.cmake")
  if(multi_config)
    set(include_file "${base}_include-$<CONFIG>.cmake")
  endif()
  file(GENERATE OUTPUT "${include_file}"
       CONTENT "if(${guard})\n${include_tests}else()\n${show_placeholder}endif()\n")
  if(multi_config)
    # CTest's -C chooses the configuration's file. Each branch ends in "else", which the next
    # one's "if" makes "elseif" and the last "()" a plain "else()".
    set(dispatch "")
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES)
      _harness_quote(quoted_config "${config}")
      _harness_quote(config_file "${base}_include-${config}.cmake")
      string(APPEND dispatch "if(CTEST_CONFIGURATION_TYPE STREQUAL ${quoted_config})\n"
                             "  include(${config_file})\n" "else")
    endforeach()
    string(APPEND dispatch "()\n${show_placeholder}endif()\n")
    set(include_file "${base}_include.cmake")
    file(WRITE "${include_file}" "${dispatch}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
