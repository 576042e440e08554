// A suite whose tests get interrupted, run as a child process by runner_test. Started with
// HARNESS_SLEEPER set, the executable is instead one of the processes a test starts: "child"
// starts a "grandchild" that shares its output and waits for it; the grandchild writes its
// marker file and sleeps for a minute, then writes "sleeper woke".

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

namespace {

using namespace std::chrono_literals;

// Raises an interrupt, as Ctrl-C would, once `marker` exists.
std::jthread interrupt_when_present(std::filesystem::path marker) {
  return std::jthread([marker = std::move(marker)](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(marker)) {
      std::this_thread::sleep_for(10ms);
    }
    if (!stop.stop_requested()) std::raise(SIGINT);
  });
}

void blocks_on_a_child() {
  const platform::TempDir sandbox("harness-interrupt-");
  platform::replace_file(sandbox.path() / "left behind", "unless the sandbox is removed");
  const auto marker = sandbox.path() / "sleeping";
  const std::jthread interrupter = interrupt_when_present(marker);
  const auto result = platform::run_captured(
      {platform::current_executable(),
       {},
       {{"HARNESS_SLEEPER", "child"}, {"HARNESS_SLEEPER_MARKER", platform::path_to_utf8(marker)}}});
  std::cout << result.stdout_bytes;
  harness::fail("the sleeping child was not ended");
}

void ignores_the_first_interrupt() {
  std::raise(SIGINT);
  std::this_thread::sleep_for(200ms);
  std::raise(SIGINT);
  std::this_thread::sleep_for(60s);
}

void passes() {}

int sleep(const std::string& role) {
  const char* marker = std::getenv("HARNESS_SLEEPER_MARKER");
  if (role == "child") {
    return platform::run_inherited({platform::current_executable(),
                                    {},
                                    {{"HARNESS_SLEEPER", "grandchild"},
                                     {"HARNESS_SLEEPER_MARKER", marker != nullptr ? marker : ""}}});
  }
  if (marker != nullptr) platform::replace_file(platform::path_from_utf8(marker), "");
  std::this_thread::sleep_for(60s);
  std::cout << "sleeper woke\n";
  return 0;
}

constexpr harness::TestDescriptor row(const char* name, harness::TestBody body, unsigned line) {
  return {name,    false,
          nullptr, "tests/unit/harness/interrupt_suite.cpp",
          line,    1,
          line,    1 + static_cast<unsigned>(std::char_traits<char>::length(name)),
          {},      harness::TestKind::unit,
          body};
}

const harness::TestDescriptor kTests[] = {
    row("blocks_on_a_child", &harness::adapt<&blocks_on_a_child>, 36),
    row("ignores_the_first_interrupt", &harness::adapt<&ignores_the_first_interrupt>, 49),
    row("passes", &harness::adapt<&passes>, 56),
};

}  // namespace

int main() {
  if (const char* role = std::getenv("HARNESS_SLEEPER"); role != nullptr && *role != '\0') {
    return sleep(role);
  }
  harness::run_tests(kTests, std::size(kTests));
}
