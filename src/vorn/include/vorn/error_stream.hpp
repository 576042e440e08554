#pragma once
// A running listener's standard error: lines it says without waiting for whoever reads it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {

/// "vorn: N warnings were dropped", without its line feed: what stands for lines that standard
/// error could not take.
std::string dropped_warnings_line(std::size_t dropped);

/// Writes lines to standard error on a thread of its own, so that a reader who takes nothing
/// never holds up the one who says them (a listener must deliver whatever its warnings meet).
/// While more than kHeldLines wait for that reader, what else is said is dropped and counted,
/// and where the dropped lines would have stood comes "vorn: N warnings were dropped".
class ErrorStream {
 public:
  /// How many lines wait for the reader, at most, before more are dropped.
  static constexpr std::size_t kHeldLines = 64;

  /// `stop` ends a write that waits for a reader (asked on the writing thread, at least every
  /// quarter second); what is left is then dropped.
  explicit ErrorStream(std::function<bool()> stop);
  /// Writes what still waits, unless `stop` ends that.
  ~ErrorStream();
  ErrorStream(const ErrorStream&) = delete;
  ErrorStream& operator=(const ErrorStream&) = delete;

  /// Queues `line` (without its line feed), or drops it when too many wait. Never waits.
  void say(std::string line);

  /// Counts `count` lines dropped before this stream began (said while standard error could
  /// take nothing): they are told of as its own dropped lines are.
  void count_dropped(std::size_t count);

  /// Waits until every line said so far was written, or `stop` ended that: for a line that
  /// must stand before what another process writes next to the same stream.
  void flush();

 private:
  void write_queued();

  std::function<bool()> stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
  bool writing_ = false;
  bool stopped_ = false;  // a write was stopped or failed: flush() waits no more
  bool closing_ = false;
  std::thread writer_;
};

}  // namespace vorn
