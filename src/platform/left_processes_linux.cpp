#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "children_registry.hpp"
#include "platform/left_processes.hpp"
#include "posix_support.hpp"
#include "proc_table.hpp"

namespace platform {
namespace {

// Each round ends the children found, whose own children then come to this process; a chain
// deeper than this is not worth waiting for.
constexpr int kRounds = 16;

}  // namespace

void adopt_orphans() noexcept { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<LeftProcess> end_left_processes() {
  // Two callers at once would both end and wait for the same child.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  std::vector<LeftProcess> ended;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<std::uint32_t> waited_for = detail::registered_children();
    bool found = false;
    for (const std::uint32_t child : detail::proc_children_of_self()) {
      if (std::find(waited_for.begin(), waited_for.end(), child) != waited_for.end()) continue;
      found = true;
      const auto pid = static_cast<pid_t>(child);
      if (detail::proc_state(child) != 'Z') {
        ended.push_back({child, detail::proc_command_line(child)});
        ::kill(pid, SIGKILL);
      }
      int status;
      posix::retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
    }
    if (!found) break;
  }
  return ended;
}

std::string process_command_line(std::uint32_t pid) { return detail::proc_command_line(pid); }

}  // namespace platform
