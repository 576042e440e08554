#pragma once
// Child processes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

/// One child process to start. The working directory is always inherited. A spec that cannot
/// reach the child intact is refused with std::errc::invalid_argument: a NUL in the program or
/// an argument, or a variable with an empty name, a '=' in its name or a NUL. A variable set
/// twice takes the last value.
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  ///< UTF-8, not counting the program itself
  /// UTF-8 name/value pairs set on top of the inherited environment; an inherited variable of
  /// the same name is replaced (names compared without case on Windows).
  std::vector<std::pair<std::string, std::string>> env;
};

/// What a finished child leaves.
struct ProcessResult {
  std::optional<std::int32_t> exit_code;  ///< absent when a signal ended the child (POSIX)
  int signal = 0;                         ///< the signal that ended it (POSIX)
  std::string stdout_bytes;
  std::string stderr_bytes;
  /// Why standard output or error was not read to its end: the system's error of the read that
  /// failed (not_enough_memory when the capture could not grow). Empty when it was. The bytes
  /// read before stay in stdout_bytes or stderr_bytes.
  std::error_code stdout_error;
  std::error_code stderr_error;
};

/// Runs `spec` to completion. Standard input is a pipe that is closed, unwritten, once the
/// child has started; standard output and error are captured whole by the calling thread, which
/// reads both while it waits, with no time limit. A stream whose read fails keeps what came
/// before, records the error in stdout_error or stderr_error and is closed, so that a child still
/// writing to it fails instead of stalling; the run goes on. No other descriptor or handle
/// reaches the child, and on POSIX it starts with no signal blocked or ignored. Throws
/// std::system_error (with the system's message, context "spawn {program}" or "wait for
/// {program}") when the child cannot be started or waited for; a non-zero exit is an ordinary
/// result.
ProcessResult run_captured(const ProcessSpec& spec);

/// What ends one started child and everything it started, as end_all_children ends it, from
/// any thread; empty when there is nothing (any more) to end.
using EndChild = std::function<void()>;

/// Runs `spec` as run_captured does, for a caller that may have to end this one child (a test
/// process past its time limit that stopped itself) while the calling thread waits for it: once
/// the child has started, calls `started` with what ends it, and again with an empty one before
/// it returns or throws, after which the first must not be called. `started` runs on the
/// calling thread and must not throw.
ProcessResult run_captured(const ProcessSpec& spec, const std::function<void(EndChild)>& started);

/// Runs `spec` as run_captured does, for a caller that needs both streams whole: when one could
/// not be read to its end, throws its error as std::system_error, with context "read standard
/// output of {program}" or "read standard error of {program}" (output first).
ProcessResult run_captured_whole(const ProcessSpec& spec);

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

/// Waits for a child that runs in this process's place and tells how it ended, as
/// run_in_our_place does; call it once, from any thread.
using WaitForChild = std::function<ProcessEnd()>;

/// Ends the child that runs in this process's place now (run_in_our_place, run_inherited, or a copy
/// that start_copy_in_our_place started, once its wait runs) with everything in its process group
/// or job: POSIX SIGKILL to its group, which ends a child that ignores stop requests or stopped
/// itself too; Windows terminates its job. For a caller that can wait for it no longer; its
/// wait then returns how the kill ended it. Does nothing when no such child runs. Safe from any
/// thread; not from a signal handler.
void end_child_in_our_place() noexcept;

/// Whether start_copy_in_our_place would start a copy now: never on Windows, which has no fork,
/// nor on POSIX while this process runs more than one thread (or its threads cannot be
/// counted), since the copy would hold only the calling one, with any lock another held locked
/// for ever. What this thread does not start cannot change the answer.
bool can_copy_this_process();

/// Starts a copy of this process that runs in its place (POSIX fork), so that a caller which
/// set up its work already need not start the program again: the copy calls `body`, then ends
/// as exit() with the status `body` returns ends a program (static destructors and atexit
/// handlers run, C stdio is flushed), without unwinding the stack it shares with the caller, so
/// nothing the caller's frames own is destroyed twice. An exception that escapes `body` ends the
/// copy through std::terminate. What this process has buffered in C stdio is flushed first. The
/// copy leads a process group of its own and is killed when this process ends (see
/// end_with_parent), with the signal handlers of this process but no stop
/// request counted (see interrupt.hpp); once the returned wait runs, stop requests are sent on
/// to it as run_in_our_place sends them. Returns nothing, having started nothing, where a copy
/// would not be sound (see can_copy_this_process); the caller then starts a new process. Throws
/// std::system_error ("fork") when the system refuses the copy.
std::optional<WaitForChild> start_copy_in_our_place(const std::function<int()>& body);

/// How a crash ended the child: the signal's or exception's name, what it means and, on
/// Windows, its code ("SIGSEGV (invalid memory access)"). Nothing when the child exited.
std::optional<std::string> crash_description(const ProcessEnd& end);

/// Makes a crash end this process at once, with no debugger, error dialog or crash report
/// started, in a way crash_description names. POSIX needs nothing for that: the signal ends the
/// process. Windows ends it with the code of the exception no handler took (a stack overflow
/// too, handled first on what stack is left), and abort() with 0xC0000409, as abort() in the
/// system's own C runtime does, instead of MinGW's exit status 3.
void end_quietly_on_crash() noexcept;

/// Hands this process over to `spec`, which gets the same standard streams. POSIX replaces the
/// process image (exec); Windows runs it as run_inherited does and exits with its code. Returns
/// only when that fails, with the error.
std::error_code hand_over(const ProcessSpec& spec);

/// Makes this process, a child that a runner started, end when the thread that started it ends,
/// even when that thread's process is killed outright (Linux: PR_SET_PDEATHSIG with SIGKILL).
/// Does nothing on Windows, where run_in_our_place puts the child in a job that ends with its
/// parent. A copy started by start_copy_in_our_place does this itself.
void end_with_parent() noexcept;

/// Whether a process with id `pid` is running now (signal 0 on POSIX; OpenProcess and
/// GetExitCodeProcess on Windows). A process we may not signal still counts as running.
bool process_is_running(std::uint32_t pid) noexcept;

}  // namespace platform
