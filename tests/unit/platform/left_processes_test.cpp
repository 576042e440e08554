// Processes left running by what a test started: found, ended and named. Linux only: Windows
// ends them with the job of the test's process. A suite of its own, as ending what this
// process left would end what its other tests run.

#include "platform/left_processes.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;

// Runs `script` in a shell that ends at once and prints the pid of what it left behind.
std::uint32_t leave_behind(const std::string& script) {
  const auto result = harness::step("failed to run the shell", [&] {
    return platform::run_captured_whole({"/bin/sh", {"-c", script + " & echo $!"}, {}});
  });
  return static_cast<std::uint32_t>(std::stoul(result.stdout_bytes));
}

}  // namespace

HARNESS_TEST(what_a_shell_left_running_is_ended_and_named) {
  struct Case {
    const char* name;
    const char* script;  // runs in the background, its output away from ours
    bool still_runs;     // when the run looks for it: named, not just reaped
  };
  const Case cases[] = {
      {"in the process group of its starter", "sleep 600 >/dev/null 2>&1", true},
      {"in a session of its own", "setsid sleep 600 >/dev/null 2>&1", true},
      {"ended already", "sleep 0 >/dev/null 2>&1", false},
  };
  platform::adopt_orphans();
  for (const Case& c : cases) {
    const std::uint32_t pid = leave_behind(c.script);
    // Once it runs the program it was started for (a shell's child runs the shell a moment).
    for (int i = 0; i < 1000 && (c.still_runs ? platform::process_command_line(pid) != "sleep 600"
                                              : platform::process_is_running(pid));
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    const std::vector<platform::LeftProcess> ended = platform::end_left_processes();
    const auto named =
        std::find_if(ended.begin(), ended.end(),
                     [&](const platform::LeftProcess& left) { return left.pid == pid; });
    harness::require_eq(named != ended.end(), c.still_runs, std::string(c.name) + ": named");
    if (c.still_runs) harness::require_eq(named->command, "sleep 600", c.name);
    harness::require_eq(platform::process_is_running(pid), false, std::string(c.name) + ": runs");
    // Reaped: no longer a child of this process.
    harness::require_eq(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1,
                        std::string(c.name) + ": reaped");
  }
}

HARNESS_TEST(a_child_that_exited_unreaped_is_not_running) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  HARNESS_REQUIRE(pid > 0);
  siginfo_t info{};
  // Waits for the exit but leaves the child unreaped, as a run that adopted it would.
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  const bool running = platform::process_is_running(static_cast<std::uint32_t>(pid));
  ::waitpid(pid, nullptr, 0);
  HARNESS_REQUIRE(!running);
}
