#pragma once
// The line a console report keeps redrawn below its own while tests run on a terminal.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.hpp"

namespace harness {

/// What the live status counts, and the text it shows: tests done of how many, failures so far,
/// time since the run started and the tests running now, the longest-running first, each with
/// how long it has run ("3/10 done, 1 failed, 4.2s; running: slow (2.0s), quick (0.1s)").
class LiveStatus {
 public:
  using Clock = std::chrono::steady_clock;

  /// `total`: how many results the run will report; 0 when that is not known (--until-fail).
  LiveStatus(std::size_t total, Clock::time_point started) : total_(total), started_(started) {}

  void test_started(const TestDescriptor& test, Clock::time_point at);
  void test_finished(const TestDescriptor& test, bool failed);

  /// The line at `now`, at most `width` characters wide (a code point counts as one), so that
  /// it never wraps and an erase of the line takes all of it.
  std::string text(Clock::time_point now, std::size_t width) const;

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  Clock::time_point started_;
  std::vector<std::pair<const TestDescriptor*, Clock::time_point>> running_;
};

/// How a console reporter draws the live status: how wide it may be (a column short of the
/// terminal's, so that the cursor never wraps) and the clock it reads.
struct LiveStatusDisplay {
  std::size_t width = 79;
  std::function<LiveStatus::Clock::time_point()> now = LiveStatus::Clock::now;
};

}  // namespace harness
