#pragma once
// A thread that runs one piece of work and keeps what it returned or threw, while the thread that
// started it goes on: such as waiting for a test process while the reports are written from what
// it sends meanwhile.

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace harness {

/// Runs `work` on a new thread at once, then `done` (if given, on that thread; it must not
/// throw); destroying it waits for the work to end.
template <typename Result>
class WorkThread {
 public:
  explicit WorkThread(std::function<Result()> work, std::function<void()> done = {})
      : thread_([this, work = std::move(work), done = std::move(done)] {
          try {
            result_.emplace(work());
          } catch (...) {
            error_ = std::current_exception();
          }
          done_.store(true);
          if (done) done();
        }) {}
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  bool done() const noexcept { return done_.load(); }

  /// Once done(): what the work returned; throws what it threw.
  const Result& result() const {
    if (error_) std::rethrow_exception(error_);
    return *result_;
  }

 private:
  std::optional<Result> result_;
  std::exception_ptr error_;
  std::atomic<bool> done_{false};
  std::jthread thread_;  // last, so that it starts once the members it sets exist
};

}  // namespace harness
