# harness_discover_tests(<target> [TEST_PREFIX <prefix>] [CTEST_FILE <file>])
#
# Registers each test of the harness executable <target> as its own CTest test, named
# <prefix><test name> and running `<target> --exact <test name>`, so that CTest, CDash and editors
# see, select and time every test. Ignored rows become disabled tests (they run with
# --include-ignored when enabled by hand).
#
# The list is taken after every build of <target>, by running it with --list --format json. When
# cross-compiling, it runs through CMAKE_CROSSCOMPILING_EMULATOR; if there is none or it cannot
# run the executable, the executable is registered as one test named <target> instead, with a
# warning. With CTEST_FILE, the tests are written to <file> instead of being added to this
# directory's tests (to check the discovery itself).
set(_harness_discovery_script "${CMAKE_CURRENT_LIST_DIR}/HarnessDiscoveryList.cmake")

function(harness_discover_tests target)
  cmake_parse_arguments(ARG "" "TEST_PREFIX;CTEST_FILE" "" ${ARGN})
  set(ctest_file "${ARG_CTEST_FILE}")
  if(NOT ctest_file)
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
    # Until the target is built there is no list: CTest then shows one test that says so.
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    file(WRITE "${include_file}"
         "if(EXISTS [==[${ctest_file}]==])\n"
         "  include([==[${ctest_file}]==])\n"
         "else()\n"
         "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    # A list would be split into separate arguments on its way to the script.
    string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DTARGET=${target}" "-DEXECUTABLE=$<TARGET_FILE:${target}>"
            "-DEMULATOR=${emulator}" "-DCROSSCOMPILING=${CMAKE_CROSSCOMPILING}"
            "-DTEST_PREFIX=${ARG_TEST_PREFIX}" "-DCTEST_FILE=${ctest_file}"
            -P "${_harness_discovery_script}"
    BYPRODUCTS "${ctest_file}"
    COMMENT "Listing the tests of ${target}"
    VERBATIM)
endfunction()
