#pragma once
// The children that run_captured has running: ended together when a run is interrupted, and
// watched for descendants that keep their output open after they exit.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/// Ends every child that run_captured has running now, together with everything it started
/// (POSIX: the child's own process group, killed with SIGKILL; Windows: the job object the child
/// runs in, terminated), and refuses every later start. The run_captured call that was waiting
/// for an ended child, and every later call, throws std::system_error with
/// std::errc::operation_canceled once the child's output has closed. For a process that is being
/// interrupted: there is no way back. Safe to call from any thread and more than once; not from
/// a signal handler.
void end_all_children() noexcept;

/// A child that has exited while processes it started still hold its output open.
struct LingeringOutput {
  std::string program;                 ///< UTF-8 path of the child
  std::uint32_t pid = 0;               ///< the child's process id
  std::vector<std::uint32_t> holders;  ///< what it started and still runs; empty if unknown
};

/// Called on the thread that called run_captured; must not throw.
using LingeringOutputNotice = void (*)(const LingeringOutput&);

/// From now on, when a child of run_captured has exited and its output is still open `grace`
/// later, run_captured calls `notice` once, then goes on reading until the output closes, as it
/// must. nullptr turns the notice off. Meant to be set once, before children start; safe to
/// call from any thread.
void watch_lingering_output(std::chrono::milliseconds grace, LingeringOutputNotice notice) noexcept;

}  // namespace platform
