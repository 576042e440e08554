// Whole-file writes and copies.

#include "platform/file.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

HARNESS_TEST(write_file_replaces_the_whole_content) {
  const platform::TempDir dir;
  const fs::path file = dir.path() / "note";
  platform::write_file(file, "a longer first text");
  platform::write_file(file, std::string("short\0binary", 12));
  harness::require_eq(read_file(file), std::string("short\0binary", 12));
}

HARNESS_TEST(write_file_into_a_missing_directory_names_the_file) {
  const platform::TempDir dir;
  try {
    platform::write_file(dir.path() / "missing" / "note", "text");
    harness::fail("writing into a missing directory succeeded");
  } catch (const std::system_error& error) {
    HARNESS_REQUIRE(std::string(error.what()).find("note") != std::string::npos);
    harness::require_eq(error.code() == std::errc::no_such_file_or_directory, true, error.what());
  }
}

HARNESS_TEST(copy_file_replaces_and_keeps_the_bytes) {
  const platform::TempDir dir;
  platform::write_file(dir.path() / "from", "new bytes");
  platform::write_file(dir.path() / "to", "old bytes, longer than the new ones");
  platform::copy_file(dir.path() / "from", dir.path() / "to");
  harness::require_eq(read_file(dir.path() / "to"), "new bytes");
  bool failed = false;
  try {
    platform::copy_file(dir.path() / "absent", dir.path() / "to");
  } catch (const std::system_error&) {
    failed = true;
  }
  HARNESS_REQUIRE(failed);
}

// A copy of a program runs at once even while other threads keep starting children: none of
// them may inherit the copy open for writing ("Text file busy" on POSIX).
HARNESS_TEST(a_fresh_copy_runs_while_other_threads_start_children) {
  const platform::TempDir dir;
  std::atomic<bool> copying{true};
  std::string spawner_failure;
  std::thread spawner([&] {
    // A start that fails must fail the test, not escape the thread and end the suite.
    try {
      while (copying) platform::run_captured({VORN_TEST_CHILD, {"exit", "0"}, {}});
    } catch (const std::exception& error) {
      spawner_failure = error.what();
    }
  });
  std::string failure;
  for (int round = 0; round < 300 && failure.empty(); ++round) {
    const fs::path copy = dir.path() / ("child-" + std::to_string(round));
    try {
      platform::copy_file(VORN_TEST_CHILD, copy);
      const platform::ProcessResult result = platform::run_captured({copy, {"exit", "7"}, {}});
      if (result.exit_code != 7) failure = "round " + std::to_string(round) + ": wrong exit code";
    } catch (const std::exception& error) {
      failure = "round " + std::to_string(round) + ": " + error.what();
    }
  }
  copying = false;
  spawner.join();
  harness::require_eq(failure, "", "running fresh copies");
  harness::require_eq(spawner_failure, "", "starting children alongside");
}
