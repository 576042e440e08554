#pragma once
// Processes that a test started and left running when it ended: found, ended and named, so that
// none keeps a run's output open or runs on after it.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/// A process that was found running and ended.
struct LeftProcess {
  std::uint32_t pid = 0;
  std::string command;  ///< its command line, arguments joined by spaces; may be empty
};

/// Makes the processes that this process's descendants leave orphaned (their parent ended, as a
/// shell's does after `cmd &`) children of this process instead of the system's, also those in a
/// session or process group of their own (Linux: PR_SET_CHILD_SUBREAPER; not inherited by
/// children). On Windows, where nothing is orphaned, puts every child that run_captured starts
/// from now on, and all it starts, in a job that ends them when this process ends, also when it
/// is killed outright (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, its handle held by this process
/// alone); where the job cannot be made, they live on as before.
void adopt_orphans() noexcept;

/// Ends (SIGKILL) and reaps every child of this process that run_captured does not wait for,
/// then those that their end leaves to this process, and returns those that still ran, in the
/// order found. Children that had exited are reaped silently. Call it only where nothing else
/// of this process waits for a child of its own (run_inherited, popen). Nothing on Windows.
std::vector<LeftProcess> end_left_processes();

/// The command line of process `pid`, its arguments joined by spaces (Linux: from /proc); empty
/// when it cannot be read, and on Windows.
std::string process_command_line(std::uint32_t pid);

/// "pid N, COMMAND" for a left process, as reports name it.
std::string describe(const LeftProcess& process);

}  // namespace platform
