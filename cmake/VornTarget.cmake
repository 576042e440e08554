# VORN_SANITIZE: sanitizers every target is built with, as -fsanitize= takes them ("address,
# undefined", "thread"); empty for none. Set by the asan and tsan presets; gcc and clang only.
set(VORN_SANITIZE "" CACHE STRING "Sanitizers for every target (-fsanitize= list), empty for none")

# vorn_target(<target>): the settings every target of this project shares.
function(vorn_target target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # Source paths relative to the project root in __FILE__ and std::source_location, so that
  # failure places and test listings read the same on every machine and build directory.
  # ccache with a base directory hands the compiler paths relative to the build directory,
  # hence the second map.
  file(RELATIVE_PATH source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  string(REGEX REPLACE "/+$" "" source_from_build "${source_from_build}")
  target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/="
                                           "-fmacro-prefix-map=${source_from_build}/=")
  if(VORN_SANITIZE)
    # Frame pointers give whole stacks in reports; no recovery, so a finding ends the process
    # and fails its test.
    set(sanitize -fsanitize=${VORN_SANITIZE} -fno-sanitize-recover=all)
    target_compile_options(${target} PRIVATE ${sanitize} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${sanitize})
  endif()
  if(WIN32)
    # Unicode Win32 API only; keep <windows.h> lean.
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                 _WIN32_WINNT=0x0A00)
  endif()
endfunction()
