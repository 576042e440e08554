// Facts about this process and others.

#include "platform/self.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/canonical.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

// This process's id as the C runtime tells it.
std::uint32_t runtime_process_id() {
#ifdef _WIN32
  return static_cast<std::uint32_t>(_getpid());
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

}  // namespace

HARNESS_TEST(current_process_is_running) {
  harness::require_eq(platform::current_process_id(), runtime_process_id());
  HARNESS_REQUIRE(platform::process_is_running(platform::current_process_id()));
}

HARNESS_TEST(ids_that_name_no_process_are_not_running) {
  // 0 and ids past pid_t would mean process groups or wrap to negative ids for kill().
  for (std::uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    HARNESS_REQUIRE(!platform::process_is_running(pid));
  }
}

HARNESS_TEST(reaped_child_is_not_running) {
  const auto result = harness::step("failed to run the child", [] {
    return platform::run_captured_whole({VORN_TEST_CHILD, {"pid"}, {}});
  });
  const auto pid = static_cast<std::uint32_t>(std::stoul(result.stdout_bytes));
  HARNESS_REQUIRE(pid != platform::current_process_id());
  HARNESS_REQUIRE(!platform::process_is_running(pid));
}

HARNESS_TEST(current_executable_is_the_running_program) {
  const auto result = harness::step("failed to run the child", [] {
    return platform::run_captured_whole({VORN_TEST_CHILD, {"self"}, {}});
  });
  // Windows reports the path as the program was started, not in the verbatim canonical form.
  const auto reported = platform::canonical_path(platform::path_from_utf8(result.stdout_bytes));
  harness::require_eq(reported.has_value(), true, result.stdout_bytes);
  harness::require_eq(platform::path_to_utf8(*reported),
                      platform::path_to_utf8(*platform::canonical_path(VORN_TEST_CHILD)));
  HARNESS_REQUIRE(std::filesystem::is_regular_file(platform::current_executable()));
}
