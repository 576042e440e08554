# Install rules, the CMake package `vorn` and the Debian packages, for other projects:
#   find_package(vorn CONFIG) gives vorn::harness, vorn::harness_main (a main that runs every
#   HARNESS_TEST), vorn::handoff, vorn::platform and vorn::text, and harness_discover_tests.
# Two components: "messenger" (the vorn executable) and "development" (libraries, headers, the
# package files), which CPack makes into the Debian packages vorn and vorn-dev.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vorn")

install(TARGETS vorn RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT messenger)

# Outside this tree the libraries go by the names of their aliases (vorn::harness, ...).
foreach(layer IN ITEMS text platform handoff harness harness_main)
  set_target_properties(vorn_${layer} PROPERTIES EXPORT_NAME ${layer})
endforeach()
install(TARGETS vorn_text vorn_platform vorn_handoff vorn_harness vorn_harness_main
        EXPORT vornTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(layer IN ITEMS text platform handoff harness)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/${layer}/include/"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
endforeach()
install(EXPORT vornTargets NAMESPACE vorn:: DESTINATION "${package_dir}" COMPONENT development)

# Before 1.0 a minor version may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/vornConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/vornConfig.cmake"
              "${PROJECT_BINARY_DIR}/vornConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/HarnessDiscovery.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/HarnessDiscoveryList.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/HarnessQuote.cmake"
        DESTINATION "${package_dir}" COMPONENT development)

set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VENDOR "The vorn developers")
set(CPACK_PACKAGE_CONTACT "The vorn developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line messenger that hands over to newer installs")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # the messenger; static libraries keep their symbols
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL messenger development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_MESSENGER_PACKAGE_NAME vorn)
set(CPACK_DEBIAN_MESSENGER_PACKAGE_SECTION net)
# The messenger carries its C++ runtime; the C library is all it needs.
set(CPACK_DEBIAN_MESSENGER_PACKAGE_DEPENDS "libc6")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorn-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "nlohmann-json3-dev (>= 3.11)")
set(CPACK_COMPONENT_MESSENGER_DESCRIPTION "The vorn messenger")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "The vorn test harness, the handoff library and their CMake package")
include(CPack)
