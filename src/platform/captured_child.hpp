#pragma once
// The per-platform steps that process.cpp puts together into run_captured and run_inherited:
// start a child in a group (POSIX) or job (Windows) of its own with its output on two pipes, read
// both pipes and watch for its exit from the one waiting thread, end it with all it started,
// list what it started. Private to the platform layer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/inherited_process.hpp"
#include "platform/process.hpp"

namespace platform::detail {

/// How a CapturedChild comes from a fork server (POSIX; see fork_server_linux.cpp) instead of a
/// program: a copy of this process that the server makes, and alone can wait for, as its parent.
struct ForkedStart {
  /// Has the child made with standard output and error on `output` and `error`, which it passes
  /// on and does not keep; returns the child's pid and a descriptor, now the caller's, that turns
  /// readable once the child's end can be told.
  std::function<std::pair<std::uint32_t, int>(int output, int error)> make;
  /// How the child ended, read from that descriptor once it turned readable.
  std::function<ProcessEnd(int end_watch)> end;
};

/// What errors and notices call the steps of a child's run.
struct ChildNames {
  std::string start;    ///< "spawn {program}"
  std::string wait;     ///< "wait for {program}"
  std::string program;  ///< UTF-8 path of what the child runs
};

/// A child of run_captured, from before its start until it is reaped. Nothing reads its output
/// but pump(): a thread that calls pump() until the output closes reads both streams to their
/// end, so a child that fills both pipes never stalls.
class CapturedChild {
 public:
  /// Checks `spec` and prepares the pipes (and the job), without starting anything. Throws
  /// std::system_error with `context` when it cannot.
  CapturedChild(const ProcessSpec& spec, const std::string& context);
  /// Prepares the pipes of a child that `forked` makes (POSIX only).
  CapturedChild(ForkedStart forked, const std::string& context);
  /// Ends nothing that still runs; reaps the child if it has not been (POSIX).
  ~CapturedChild();
  CapturedChild(const CapturedChild&) = delete;
  CapturedChild& operator=(const CapturedChild&) = delete;

  /// Starts the child with standard input a pipe that is closed unwritten and output and error
  /// on our pipes, whose child ends it then closes. Throws std::system_error with `context`.
  void start(const std::string& context);

  /// The started child's process id.
  std::uint32_t pid() const noexcept;

  /// Ends the started child and everything it started; never throws. Valid while this lives.
  std::function<void()> ender() const;

  /// Asks the started child to stop as an interrupt asks this process (POSIX: SIGTERM to its
  /// group); empty where it cannot be asked alone (Windows). Never throws; valid while this lives.
  std::function<void()> interrupter() const;

  /// The processes of the child's group or job that still run.
  std::vector<std::uint32_t> members() const;

  /// Appends what the pipes hold to the captures in `result`, first waiting at most `limit`
  /// (without one, as long as it takes) for something to happen: output, the end of a stream,
  /// or the child's exit. A stream that fails to read, or whose capture cannot grow, is closed
  /// with its capture kept and the error recorded in `result`, so that a child still writing to
  /// it fails instead of stalling.
  void pump(ProcessResult& result, std::optional<std::chrono::milliseconds> limit);

  /// Closes the streams that are still open, recording `error` for each in `result`.
  void stop_reading(ProcessResult& result, std::error_code error) noexcept;

  /// Whether either stream is still open.
  bool output_open() const noexcept;

  /// Whether pump() has seen the child exit.
  bool exited() const noexcept;

  /// Reaps the exited child and tells how it ended. Throws std::system_error with `context`
  /// when it cannot be waited for.
  ProcessEnd reap(const std::string& context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Runs `child` from its start to its end as run_captured runs a program: registered with the
/// running children, `started` told how to end it, lingering output watched, both streams read.
ProcessResult capture(CapturedChild& child, const ChildNames& names,
                      const std::function<void(EndChild)>& started);

/// Runs `spec` with this process's standard streams and tells how it ended, as run_inherited
/// describes (start_in_our_place starts one in a process group of its own).
ProcessEnd run_with_our_streams(const ProcessSpec& spec);

}  // namespace platform::detail
