# find_package(vorn CONFIG): the vorn:: libraries, what they link, and harness_discover_tests.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(nlohmann_json 3.11)
include("${CMAKE_CURRENT_LIST_DIR}/vornTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/HarnessDiscovery.cmake")
