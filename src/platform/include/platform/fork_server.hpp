#pragma once
// A copy of this process, taken before a run starts its threads, that forks a process for each
// request of the run's workers: the processes skip starting the program again, while the run
// itself goes on with threads, which a process that forks must not have (POSIX).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned_handle.hpp"
#include "platform/process.hpp"

namespace platform {

/// What a process the server forked does for the request it was forked for; returns its exit
/// status.
using ForkedWork = std::function<int(std::string_view request)>;

/// The server and the one connection to it; destroying it ends the server.
class ForkServer {
 public:
  /// Starts the server (fork) where a copy is sound now (see can_copy_this_process); nothing
  /// otherwise, and on Windows, where the caller starts the program instead. The server runs one
  /// thread, ignores interrupt and termination requests (they are the run's to act on) and is
  /// killed when this process ends, even killed outright. What this process has buffered in C
  /// stdio is flushed first. Throws std::system_error ("start the fork server") when the system
  /// refuses.
  static std::unique_ptr<ForkServer> start(ForkedWork work);
  /// Ends the server, and with it every process it forked that still runs, and reaps it.
  ~ForkServer();
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  /// Runs `work(request)` in a process that the server forks from its own state (never from an
  /// earlier process's; while idle, ahead of the request), captured and registered as run_captured
  /// does a program, `started` as there. The process leads a process group of its own and is killed
  /// when the server ends; its standard input is a pipe that is closed unwritten, its output and
  /// error are captured, it holds no descriptor of the server's, and it has the signal dispositions
  /// and mask this process had when the server started, with no stop request counted. It ends as
  /// exit_to_mark ends, past a mark set as it starts, with the status `work` returns. Returns
  /// nothing, having started nothing, once the server has ended: the caller then starts the program
  /// instead. Throws std::system_error ("fork a process", "wait for a forked process") when the
  /// fork fails or the server ends while the process runs. Safe to call from any thread.
  std::optional<ProcessResult> run_captured(std::string_view request,
                                            const std::function<void(EndChild)>& started);

 private:
  ForkServer(OwnedHandle control, std::int64_t pid, std::string program) noexcept;

  OwnedHandle control_;  // our end of the server's socket
  std::int64_t pid_;
  std::string program_;  // UTF-8 path of this executable, as notices name a forked process
};

}  // namespace platform
