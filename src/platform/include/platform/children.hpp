#pragma once
// The children that run_captured has running: ended together when a run is interrupted, and
// watched for descendants that keep their output open after they exit.

#include <chrono>
#include <cstdint>
#include <functional>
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

/// Asks every child that run_captured has running now to stop as an interrupt asks this process,
/// so that it can end what it started itself (POSIX: SIGTERM to the child's process group, which
/// a child that catches interrupts turns into an orderly stop). Where a child cannot be asked
/// alone (Windows, where a console interrupt reaches every process of the console), it is ended
/// with everything it started, as end_all_children ends it. A child that is still starting gets
/// the request once it has started. Unlike end_all_children, later starts go ahead. Safe to call
/// from any thread and more than once; not from a signal handler.
void interrupt_all_children() noexcept;

/// A child that has exited while processes it started still hold its output open.
struct LingeringOutput {
  std::string program;                 ///< UTF-8 path of the child
  std::uint32_t pid = 0;               ///< the child's process id
  std::vector<std::uint32_t> holders;  ///< what it started and still runs; empty if unknown
};

/// What run_captured does once it has told a LingeringOutputWatch about a child's lingering
/// output: read on until the output closes (what a caller needs that takes the whole output of a
/// program that hands a stream on), or end what the child started (its process group or job)
/// and stop reading after another grace, so that a process that escaped the group cannot keep
/// the caller waiting (what a runner needs whose child is a test process that is done).
enum class AfterLingering { read_on, end_holders };

/// While it lives, when a child that run_captured runs on the thread that made it has exited and
/// its output is still open `grace` later, run_captured calls `notice` once, then does what
/// `after` says; a stream it stops reading keeps what came before and records
/// std::errc::timed_out. It holds for that thread alone, so a caller that runs work on several
/// threads makes one on each; a later one on the same thread holds instead until it goes.
/// `notice` is called on that thread and must not throw. Not copyable.
class LingeringOutputWatch {
 public:
  LingeringOutputWatch(std::chrono::milliseconds grace,
                       std::function<void(const LingeringOutput&)> notice,
                       AfterLingering after = AfterLingering::read_on);
  ~LingeringOutputWatch();
  LingeringOutputWatch(const LingeringOutputWatch&) = delete;
  LingeringOutputWatch& operator=(const LingeringOutputWatch&) = delete;

  std::chrono::milliseconds grace() const noexcept { return grace_; }
  AfterLingering after() const noexcept { return after_; }
  void notice(const LingeringOutput& lingering) const { notice_(lingering); }

 private:
  std::chrono::milliseconds grace_;
  std::function<void(const LingeringOutput&)> notice_;
  AfterLingering after_;
  const LingeringOutputWatch* outer_;
};

}  // namespace platform
