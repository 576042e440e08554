#pragma once
// Child processes whose output is captured, and whether a process runs. What runs with this
// process's own streams is in inherited_process.hpp, a copy of this process in
// process_copy.hpp, how a crash ended one in crash.hpp.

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

/// Whether a process with id `pid` is running now (signal 0 on POSIX; OpenProcess and
/// GetExitCodeProcess on Windows). A process we may not signal still counts as running.
bool process_is_running(std::uint32_t pid) noexcept;

}  // namespace platform
