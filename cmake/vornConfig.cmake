# find_package(vorn CONFIG): the vorn:: libraries, what they link, and harness_discover_tests.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
# vorn::handoff speaks the JSON reader's types; the harness needs none of it, so that a project
# that uses the harness alone need not have the reader. Linking vorn::handoff without it fails,
# naming nlohmann_json::nlohmann_json.
find_package(nlohmann_json 3.11 QUIET)
include("${CMAKE_CURRENT_LIST_DIR}/vornTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/HarnessDiscovery.cmake")
