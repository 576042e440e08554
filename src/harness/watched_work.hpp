#pragma once
// A process waited for on a thread of its own while the thread that started it follows the
// events the process sends.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "event_stream.hpp"
#include "work_thread.hpp"

namespace harness {

/// Work on a thread of its own, which wakes whoever waits for it as soon as it ended.
template <typename Result>
class WatchedWork {
 public:
  explicit WatchedWork(std::function<Result()> work)
      : waiting_(std::move(work), [this] {
          const std::lock_guard lock(mutex_);
          ended_.notify_all();
        }) {}

  bool done() const noexcept { return waiting_.done(); }
  /// Once done(): what the work returned; throws what it threw.
  const Result& result() const { return waiting_.result(); }

  /// Waits until the work ended, at most `limit`.
  void wait_for(std::chrono::microseconds limit) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return waiting_.done(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  WorkThread<Result> waiting_;  // last: its thread uses the members above
};

/// Passes on what the process behind `work` sent until it ended and everything it sent was read;
/// `idle` (if given) runs each time nothing new has come, `fed` (if given) after each time
/// something has.
template <typename Result>
void follow(EventFile& events, WatchedWork<Result>& work, EventReader& reader,
            const std::function<void()>& idle = {}, const std::function<void()>& fed = {}) {
  std::chrono::microseconds wait = kFirstIdleWait;
  for (;;) {
    const bool ended = work.done();
    if (const std::string_view bytes = events.take(); !bytes.empty()) {
      reader.feed(bytes);
      if (fed) fed();
      wait = kFirstIdleWait;
      continue;
    }
    if (ended) return;
    if (idle) idle();
    work.wait_for(wait);
    wait = std::min<std::chrono::microseconds>(wait * 2, kIdleWait);
  }
}

}  // namespace harness
