#include "executor.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "harness/check.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongRunning{60};
// How often the waiting thread looks for long runners and pushes out buffered report lines.
constexpr std::chrono::seconds kTick{1};

// The failure message of a body that ended abnormally or returned a failed outcome, if any.
std::optional<std::string> call_body(const TestDescriptor& test) {
  try {
    if (test.body == nullptr) return "test has no body";
    Outcome outcome = test.body();
    if (outcome.passed()) return std::nullopt;
    return outcome.message();
  } catch (const TestFailure& failure) {
    return failure.message();
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return "test threw an exception that is not a std::exception";
  }
}

// Holds a body's result against what the row expects of it.
std::optional<std::string> judge(const ExpectedFailure& expected,
                                 std::optional<std::string> failure) {
  switch (expected.kind) {
    case ExpectedFailure::Kind::none:
      return failure;
    case ExpectedFailure::Kind::any:
      if (failure) return std::nullopt;
      return "test passed, but it was expected to fail";
    case ExpectedFailure::Kind::message_contains: {
      const char* text = expected.text != nullptr ? expected.text : "";
      if (!failure) {
        return "test passed, but it was expected to fail with a message containing " +
               describe(text);
      }
      if (failure->find(text) != std::string::npos) return std::nullopt;
      return "test failed, but its message does not contain the expected text\n message: " +
             describe(*failure) + "\nexpected: " + describe(text);
    }
  }
  return failure;
}

TestResult run_job(const Job& job, bool capture) {
  if (!job.run) return {job.test, Status::ignored, {}, {}};
  const auto start = Clock::now();
  std::optional<std::string> failure;
  std::string output;
  if (capture) {
    ThreadCapture thread_capture;
    failure = call_body(*job.test);
    output = thread_capture.take();
  } else {
    failure = call_body(*job.test);
  }
  failure = judge(job.test->expected_failure, std::move(failure));
  return {job.test, failure ? Status::failed : Status::passed, failure.value_or(""),
          std::move(output), Clock::now() - start};
}

class Pool {
 public:
  Pool(std::span<const Job> jobs, bool capture, Reporter& reporter)
      : jobs_(jobs), capture_(capture), reporter_(reporter) {}

  RunSummary run(unsigned threads) {
    const auto count = std::max(1u, std::min<unsigned>(threads, jobs_.size()));
    std::vector<Slot> slots(count);
    {
      std::vector<std::jthread> workers;
      for (Slot& slot : slots) workers.emplace_back([this, &slot] { work(slot); });
      wait_for_workers(slots);
    }
    return summary_;
  }

 private:
  // What one worker is running; guarded by mutex_.
  struct Slot {
    const Job* job = nullptr;
    Clock::time_point started;
    bool noticed = false;
  };

  // A worker reports its last test and takes the next under one lock, so a test costs one
  // lock round trip; only the last report wakes the waiting thread.
  void work(Slot& slot) {
    std::optional<TestResult> result;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (result) record(*result);
        if (next_ == jobs_.size()) {
          slot.job = nullptr;
          return;
        }
        slot = {&jobs_[next_++], Clock::now(), false};
      }
      result = run_job(*slot.job, capture_);
    }
  }

  void record(const TestResult& result) {
    reporter_.test_finished(result);
    switch (result.status) {
      case Status::passed:
        ++summary_.passed;
        break;
      case Status::failed:
        ++summary_.failed;
        break;
      case Status::ignored:
        ++summary_.ignored;
        break;
    }
    if (++finished_ == jobs_.size()) all_done_.notify_one();
  }

  // Returns with the lock released, so that workers still queued for it can leave.
  void wait_for_workers(std::vector<Slot>& slots) {
    std::unique_lock lock(mutex_);
    while (!all_done_.wait_for(lock, kTick, [&] { return finished_ == jobs_.size(); })) {
      reporter_.flush();
      notice_long_runners(slots);
    }
  }

  void notice_long_runners(std::vector<Slot>& slots) {
    const auto now = Clock::now();
    for (Slot& slot : slots) {
      if (slot.job != nullptr && !slot.noticed && now - slot.started > kLongRunning) {
        slot.noticed = true;
        reporter_.test_running_long(*slot.job->test, kLongRunning);
      }
    }
  }

  std::span<const Job> jobs_;
  bool capture_;
  Reporter& reporter_;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  RunSummary summary_;
};

}  // namespace

RunSummary execute(std::span<const Job> jobs, unsigned threads, bool capture, Reporter& reporter) {
  if (jobs.empty()) return {};
  return Pool(jobs, capture, reporter).run(threads);
}

}  // namespace harness
