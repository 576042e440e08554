#pragma once
// Child processes that run with this process's own standard streams, or in its place.

#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/process.hpp"

namespace platform {

/// Runs `spec` with this process's standard streams and waits for it; what this process has
/// buffered in C stdio is flushed first. Returns its exit code (128 + signal number when a
/// signal ended it on POSIX). On POSIX, once catch_interrupts() is on, an interrupt or
/// termination request that reaches this process while it waits is sent on to the child (one
/// that came earlier as SIGTERM), and the wait goes on until the child ends. On Windows the
/// child shares the console, so Ctrl-C reaches it anyway, and it lives in a job
/// that is killed when this process goes. Throws std::system_error when it cannot start or
/// be waited for.
int run_inherited(const ProcessSpec& spec);

/// How a child that ran in this process's place ended.
struct ProcessEnd {
  /// Absent when a signal ended the child (POSIX). On Windows an unhandled exception's code
  /// is the exit code.
  std::optional<std::int32_t> exit_code;
  int signal = 0;  ///< the signal that ended it (POSIX)
};

/// Runs `spec` as run_inherited does and tells exactly how it ended. On POSIX the child leads a
/// process group of its own, so that an interrupt from the terminal reaches it once, sent on by
/// this process (which must catch interrupts for that); on Windows it shares the console and
/// lives in a job that is killed when this process goes.
ProcessEnd run_in_our_place(const ProcessSpec& spec);

/// Ends the child that runs in this process's place now (run_in_our_place, run_inherited, or a copy
/// that start_copy_in_our_place started, once its wait runs) with everything in its process group
/// or job: POSIX SIGKILL to its group, which ends a child that ignores stop requests or stopped
/// itself too; Windows terminates its job. For a caller that can wait for it no longer; its
/// wait then returns how the kill ended it. Does nothing when no such child runs. Safe from any
/// thread; not from a signal handler.
void end_child_in_our_place() noexcept;

/// Hands this process over to `spec`, which gets the same standard streams. POSIX replaces the
/// process image (exec); Windows runs it as run_inherited does and exits with its code. Returns
/// only when that fails, with the error.
std::error_code hand_over(const ProcessSpec& spec);

}  // namespace platform
