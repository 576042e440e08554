# Install rules, the CMake package `vorn`, the pkg-config file and the Debian packages, for
# other projects:
#   find_package(vorn CONFIG) gives vorn::harness, vorn::harness_main (a main that runs every
#   HARNESS_TEST), vorn::handoff, vorn::platform and vorn::text, and harness_discover_tests;
#   pkg-config vorn-harness gives the harness with its main.
# Two components: "messenger" (the vorn executable) and "development" (libraries, headers, the
# package files), which CPack makes into the Debian packages vorn and vorn-dev. Headers go under
# include/vorn/, so that our harness/, platform/, ... folders stay apart from other packages'.

# Debian puts libraries in the multiarch directory (lib/x86_64-linux-gnu); GNUInstallDirs does so
# only for a configured prefix of /usr, and CPack installs under /usr whatever the prefix was.
# Once per build tree, so that a tree configured before takes it too and a later choice stays.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version AND NOT VORN_MULTIARCH_LIBDIR_SET
   AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (lib)" FORCE)
endif()
set(VORN_MULTIARCH_LIBDIR_SET ON CACHE INTERNAL "The multiarch library directory was chosen")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORN_PACKAGE_CONTACT "The vorn developers <maintainers@vorn.example>" CACHE STRING
    "The packages' maintainer: the project's address, as \"Name <address>\"")

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vorn")
set(headers_dir "${CMAKE_INSTALL_INCLUDEDIR}/vorn")

install(TARGETS vorn RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT messenger)

# Outside this tree the libraries go by the names of their aliases (vorn::harness, ...).
set(libraries vorn_text vorn_platform vorn_handoff vorn_harness vorn_harness_main)
foreach(library IN LISTS libraries)
  string(REGEX REPLACE "^vorn_" "" export_name "${library}")
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${export_name})
endforeach()
install(TARGETS ${libraries}
        EXPORT vornTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
        INCLUDES DESTINATION "${headers_dir}")
foreach(layer IN ITEMS text platform handoff harness)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/${layer}/include/"
          DESTINATION "${headers_dir}" COMPONENT development)
endforeach()
# A stripping install (cpack, cmake --install --strip) strips the executable; the static
# libraries keep the symbols a link needs and lose their debug sections, as Debian's are.
foreach(library IN LISTS libraries)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                          --remove-section=.note --enable-deterministic-archives
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT development)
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

# The pkg-config file finds its prefix from where it lies, so that an install into any prefix
# and the unpacked package both read right. Its libraries are the POSIX build's.
if(NOT WIN32)
  file(RELATIVE_PATH pc_prefix_from_pcfiledir "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/vorn-harness.pc.in"
                 "${PROJECT_BINARY_DIR}/vorn-harness.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/vorn-harness.pc"
          DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
endif()

# What Debian asks of every package's documentation folder: the copyright and a changelog in
# Debian's format (compressed, without a time stamp, so that builds repeat).
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog.in" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vorn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in begins with \"${changelog_head}\", not with an "
                      "entry for version ${PROJECT_VERSION}: add one for this version")
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${PROJECT_BINARY_DIR}/changelog"
               @ONLY)
find_program(VORN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/changelog.gz"
                   COMMAND "${VORN_GZIP}" -9 -n -c "${PROJECT_BINARY_DIR}/changelog"
                           > "${PROJECT_BINARY_DIR}/changelog.gz"
                   DEPENDS "${PROJECT_BINARY_DIR}/changelog"
                   COMMENT "Compressing the Debian changelog")
add_custom_target(vorn_debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")
# The messenger is a static PIE, which one of lintian's checks takes for a shared library.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/vorn.lintian-overrides" RENAME vorn
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" COMPONENT messenger)
endif()
set(components messenger development)
set(packages vorn vorn-dev)
foreach(component package IN ZIP_LISTS components packages)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VENDOR "The vorn developers")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL messenger development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends with the versions the binaries need (the C library's, from the symbols they use).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MESSENGER_PACKAGE_NAME vorn)
set(CPACK_DEBIAN_MESSENGER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MESSENGER_DESCRIPTION
    "command-line messenger that hands over to newer installs
vorn keeps listeners with on-disk inboxes and carries text messages between
them without ever losing one: every message is a file, written whole and
never deleted. A host application installs it as a plugin; when a newer copy
is installed, the running copy hands control to it.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vorn-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "nlohmann-json3-dev (>= 3.11)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "C++20 test harness and handoff library of vorn
The vorn test harness runs HARNESS_TEST suites on worker threads or each test
in a process of its own, guards a run against crashing tests, and writes
JUnit and JSON reports; harness_discover_tests registers every test with
CTest. Also the handoff library (which install path a host's manifest names)
and the platform layer they stand on, with a CMake package and a pkg-config
file.")
include(CPack)
