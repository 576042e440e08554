// Facts about this process and others.

#include "platform/self.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/canonical.hpp"
#include "platform/process.hpp"

HARNESS_TEST(current_process_is_running) {
  harness::require_eq(platform::current_process_id(), static_cast<std::uint32_t>(::getpid()));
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
    return platform::run_captured({VORN_TEST_CHILD, {"pid"}, {}});
  });
  const auto pid = static_cast<std::uint32_t>(std::stoul(result.stdout_bytes));
  HARNESS_REQUIRE(pid != platform::current_process_id());
  HARNESS_REQUIRE(!platform::process_is_running(pid));
}

HARNESS_TEST(current_executable_is_the_running_program) {
  const auto result = harness::step("failed to run the child", [] {
    return platform::run_captured({VORN_TEST_CHILD, {"self"}, {}});
  });
  harness::require_eq(result.stdout_bytes, platform::canonical_path(VORN_TEST_CHILD)->string());
  HARNESS_REQUIRE(std::filesystem::is_regular_file(platform::current_executable()));
}
