#include "executor.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "harness/check.hpp"
#include "platform/children.hpp"
#include "platform/interrupt.hpp"
#include "platform/self.hpp"
#include "reported_error.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongRunning{60};
// How often the waiting thread looks for long runners and pushes out buffered report lines.
constexpr std::chrono::seconds kTick{1};
// How often it looks for an interruption: short enough to feel immediate.
constexpr std::chrono::milliseconds kPoll{50};
// How long a child's output may stay open after it exited before the test says so.
constexpr std::chrono::seconds kLingerGrace{3};
// How long an interrupted run waits for its running tests before it names them.
constexpr std::chrono::seconds kAwaitedNotice{3};

// How a body failed: its message, what kind of failure it was, where the failed check stands
// when a check failed, and every failure in order when it recorded some with expect_* checks;
// or, for a body that skipped itself, its reason.
struct BodyFailure {
  std::string message;
  FailureType type;
  std::optional<SourcePlace> at;
  std::vector<CheckFailure> failures{};
  bool skipped = false;
};

SourcePlace place_of(const TestFailure& failure) {
  return {failure.where().file_name(), failure.where().line()};
}

std::optional<BodyFailure> end_of_body(const TestDescriptor& test) {
  try {
    if (test.body == nullptr) return BodyFailure{"test has no body", FailureType::no_body, {}};
    Outcome outcome = test.body();
    if (outcome.passed()) return std::nullopt;
    return BodyFailure{outcome.message(), FailureType::outcome, {}};
  } catch (const TestSkipped& skipped) {
    return BodyFailure{skipped.reason(), FailureType::none, {}, {}, true};
  } catch (const TestFailure& failure) {
    return BodyFailure{failure.message(), FailureType::check, place_of(failure)};
  } catch (const ReportedError& error) {
    return BodyFailure{error.what(), FailureType::exception, {}};
  } catch (...) {
    return BodyFailure{describe_current_exception(), FailureType::exception, {}};
  }
}

// The recorded failures, then the one that ended the body if any: all in order, the first
// giving the place, and their messages joined as the test's message.
BodyFailure with_recorded(std::vector<TestFailure> recorded, std::optional<BodyFailure> ended) {
  BodyFailure all{{}, ended ? ended->type : FailureType::check, place_of(recorded.front())};
  for (const TestFailure& failure : recorded) {
    all.failures.push_back({failure.message(), place_of(failure)});
  }
  if (ended) all.failures.push_back({ended->message, ended->at});
  for (const CheckFailure& failure : all.failures) {
    all.message += (all.message.empty() ? "" : "\n") + failure.message;
  }
  return all;
}

// Ends a copy of this process that `test` forked and that returned from the body too, quietly,
// so that no body runs twice and no result is reported twice.
void end_if_forked_copy(const TestDescriptor& test, unsigned generation) {
  if (platform::fork_generation() == generation) return;
  std::fprintf(stderr, "test %s returned in a copy that its fork() made; the copy ends here\n",
               test.name);
  std::_Exit(0);
}

std::optional<BodyFailure> call_body(const TestDescriptor& test) {
  FailureLog log;
  const unsigned generation = platform::fork_generation();
  std::optional<BodyFailure> ended = end_of_body(test);
  end_if_forked_copy(test, generation);
  std::vector<TestFailure> recorded = log.take();
  if (recorded.empty()) return ended;
  // A test that failed checks before it skipped itself failed.
  if (ended && ended->skipped) ended.reset();
  return with_recorded(std::move(recorded), std::move(ended));
}

// Holds a body's result against what the row expects of it. A failure that should have
// carried other words keeps the place of the check that failed.
std::optional<BodyFailure> judge(const ExpectedFailure& expected,
                                 std::optional<BodyFailure> failure) {
  switch (expected.kind) {
    case ExpectedFailure::Kind::none:
      return failure;
    case ExpectedFailure::Kind::any:
      if (failure) return std::nullopt;
      return BodyFailure{"test passed, but it was expected to fail", FailureType::expectation, {}};
    case ExpectedFailure::Kind::message_contains: {
      const char* text = expected.text != nullptr ? expected.text : "";
      if (!failure) {
        return BodyFailure{
            "test passed, but it was expected to fail with a message containing " + describe(text),
            FailureType::expectation,
            {}};
      }
      if (failure->message.find(text) != std::string::npos) return std::nullopt;
      return BodyFailure{
          "test failed, but its message does not contain the expected text\n message: " +
              describe(failure->message) + "\nexpected: " + describe(text),
          FailureType::expectation, failure->at};
    }
  }
  return failure;
}

TestResult run_job(const Job& job, bool capture) {
  if (!job.run) return {job.test, Status::ignored, {}, {}, {}, {}, {}};
  const auto start = Clock::now();
  std::optional<BodyFailure> failure;
  CapturedOutput output;
  if (capture) {
    ThreadCapture thread_capture;
    failure = call_body(*job.test);
    output = thread_capture.take();
  } else {
    failure = call_body(*job.test);
  }
  if (failure && failure->skipped) {
    // A test that skipped itself was never held to what it was expected to do.
    return {job.test,       Status::skipped,       std::move(failure->message), std::move(output),
            Clock::now() - start, {}, {}};
  }
  failure = judge(job.test->expected_failure, std::move(failure));
  if (!failure) {
    return {job.test, Status::passed, {}, std::move(output), Clock::now() - start, {}, {}};
  }
  TestResult result{job.test,
                    Status::failed,
                    std::move(failure->message),
                    std::move(output),
                    Clock::now() - start,
                    failure->type,
                    std::move(failure->at)};
  result.failures = std::move(failure->failures);
  return result;
}

class Pool {
 public:
  Pool(std::span<const Job> jobs, const ExecuteOptions& options, Reporter& reporter,
       DescriptorCapture* descriptors)
      : jobs_(jobs),
        capture_(options.capture),
        reporter_(reporter),
        descriptors_(descriptors),
        filtered_out_(options.filtered_out),
        timeout_(options.timeout) {}

  RunSummary run(unsigned threads) {
    const auto count = std::max(1u, std::min<unsigned>(threads, jobs_.size()));
    // Output below the C++ streams can be told apart only when one test runs at a time.
    attribute_ = descriptors_ != nullptr && capture_ && count == 1;
    std::vector<Slot> slots(count);
    active_ = count;
    {
      std::vector<std::jthread> workers;
      for (Slot& slot : slots) workers.emplace_back([this, &slot] { work(slot); });
      wait_for_workers(slots);
    }
    if (descriptors_ != nullptr) report_suite_output(descriptors_->collect());
    summary_.not_run = jobs_.size() - next_;
    summary_.interrupted_run = stopping_;
    return summary_;
  }

 private:
  // What one worker is running; guarded by mutex_.
  struct Slot {
    const Job* job = nullptr;
    Clock::time_point started;
    bool noticed = false;
    bool interrupted = false;  // the run was interrupted while this job ran
  };

  // A worker reports its last test and takes the next under one lock, so a test costs one
  // lock round trip; only the last worker to leave wakes the waiting thread.
  void work(Slot& slot) {
    std::optional<TestResult> result;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (result) record(slot.interrupted ? as_interrupted(std::move(*result)) : *result);
        if (stopping_ || next_ == jobs_.size()) {
          slot.job = nullptr;
          if (--active_ == 0) all_done_.notify_one();
          return;
        }
        slot = {&jobs_[next_++], Clock::now(), false, false};
        if (slot.job->run) reporter_.test_started(*slot.job->test);
      }
      {
        const TestDescriptor& test = *slot.job->test;
        const platform::LingeringOutputWatch watch(
            kLingerGrace, [this, &test](const platform::LingeringOutput& lingering) {
              notice_lingering(test, lingering);
            });
        result = run_job(*slot.job, capture_);
      }
      if (attribute_ && slot.job->run) result->output.append(descriptors_->collect());
    }
  }

  // Called on the worker's thread while its test waits for a child's output to close.
  void notice_lingering(const TestDescriptor& test,
                        const platform::LingeringOutput& lingering) noexcept {
    try {
      std::string holders;
      for (const std::uint32_t pid : lingering.holders) {
        holders += (holders.empty() ? "" : ", ") + std::to_string(pid);
      }
      const std::string text = "started " + lingering.program + " (process " +
                               std::to_string(lingering.pid) + "), which has exited, but " +
                               (holders.empty() ? std::string("something it started")
                                                : "process " + holders + ", which it started,") +
                               " still holds its output open; the test waits until that closes";
      std::lock_guard lock(mutex_);
      reporter_.test_notice(test, text);
    } catch (...) {
      // A notice that cannot be written must not take the test down.
    }
  }

  // A test that passed despite the interruption keeps its pass.
  static TestResult as_interrupted(TestResult result) {
    if (result.status == Status::failed) {
      result.status = Status::interrupted;
      result.message = "interrupted while running; then: " + result.message;
    }
    return result;
  }

  void record(const TestResult& result) {
    reporter_.test_finished(result);
    count_result(summary_, result.status);
  }

  // Returns with the lock released, so that workers still queued for it can leave.
  void wait_for_workers(std::vector<Slot>& slots) {
    std::unique_lock lock(mutex_);
    auto next_tick = Clock::now() + kTick;
    while (!all_done_.wait_for(lock, kPoll, [&] { return active_ == 0; })) {
      if (platform::interrupt_count() > 1) exit_at_once(slots);
      if (platform::interrupt_requested() && !stopping_) interrupt(slots);
      if (Clock::now() >= next_tick) {
        if (descriptors_ != nullptr && !attribute_) report_suite_output(descriptors_->take());
        reporter_.flush();
        notice_long_runners(slots);
        if (stopping_) name_awaited_tests(slots);
        end_if_timed_out(slots);
        next_tick = Clock::now() + kTick;
      }
    }
  }

  // Stops starting tests and ends every child the running ones started, so that their bodies
  // unwind (removing what they made) and the run can report them.
  void interrupt(std::vector<Slot>& slots) {
    stopping_ = true;
    interrupted_at_ = Clock::now();
    for (Slot& slot : slots) slot.interrupted = slot.job != nullptr;
    platform::end_all_children();
  }

  void report_suite_output(const CapturedOutput& output) {
    for (const auto& [stream, text] : output.pieces()) reporter_.suite_output(stream, text);
  }

  [[noreturn]] void exit_at_once(const std::vector<Slot>& slots) {
    platform::end_all_children();
    reporter_.flush();
    const std::string_view text =
        "\ninterrupted twice: exiting without waiting for the running tests\n";
    if (descriptors_ != nullptr) {
      try {
        report_suite_output(descriptors_->take());
        reporter_.flush();
        descriptors_->write_original_error(text);
      } catch (...) {
        // Exiting all the same.
      }
    } else {
      std::cerr << text;
      std::cerr.flush();
    }
    finish_abandoned_run(slots, nullptr, {});
  }

  // Tells who keeps an interrupted run waiting, once.
  void name_awaited_tests(const std::vector<Slot>& slots) {
    if (awaited_named_ || Clock::now() - interrupted_at_ < kAwaitedNotice) return;
    awaited_named_ = true;
    for (const Slot& slot : slots) {
      if (slot.job == nullptr || !slot.job->run) continue;
      reporter_.test_notice(*slot.job->test,
                            "has not returned since the interrupt; waiting for it (interrupt "
                            "again to stop at once)");
    }
  }

  void end_if_timed_out(const std::vector<Slot>& slots) {
    if (timeout_.count() == 0) return;
    const auto now = Clock::now();
    for (const Slot& slot : slots) {
      if (slot.job == nullptr || !slot.job->run || now - slot.started <= timeout_) continue;
      platform::end_all_children();
      finish_abandoned_run(slots, &slot,
                           "timed out after " + std::to_string(timeout_.count()) + " s");
    }
  }

  // Ends the process without waiting for the running tests, with the report whole: `culprit`
  // (if any) failed with `why`, the other running tests count as interrupted.
  [[noreturn]] void finish_abandoned_run(const std::vector<Slot>& slots, const Slot* culprit,
                                         const std::string& why) {
    try {
      const auto now = Clock::now();
      for (const Slot& slot : slots) {
        if (slot.job == nullptr || !slot.job->run) continue;
        if (&slot == culprit) {
          record({slot.job->test,
                  Status::failed,
                  why,
                  {},
                  now - slot.started,
                  FailureType::timeout,
                  {}});
          continue;
        }
        record({slot.job->test,
                Status::interrupted,
                culprit != nullptr
                    ? "interrupted: the run ended when " + std::string(culprit->job->test->name) +
                          " " + why
                    : "interrupted twice: the run ended without waiting for the test",
                {},
                now - slot.started,
                {},
                {}});
      }
      summary_.not_run = jobs_.size() - next_;
      summary_.interrupted_run = culprit == nullptr;
      summary_.not_run_reason = culprit != nullptr ? "a test timed out" : "interrupted";
      summary_.filtered_out = filtered_out_;
      summary_.elapsed = now - started_;
      reporter_.run_finished(summary_);
      reporter_.flush();
    } catch (...) {
      // Ending all the same.
    }
    std::_Exit(kFailureStatus);
  }

  void notice_long_runners(std::vector<Slot>& slots) {
    const auto now = Clock::now();
    for (Slot& slot : slots) {
      if (slot.job != nullptr && !slot.noticed && now - slot.started > kLongRunning) {
        slot.noticed = true;
        reporter_.test_notice(
            *slot.job->test,
            "has been running for over " + std::to_string(kLongRunning.count()) + " seconds");
      }
    }
  }

  std::span<const Job> jobs_;
  bool capture_;
  Reporter& reporter_;
  DescriptorCapture* descriptors_;
  std::size_t filtered_out_;
  std::chrono::seconds timeout_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point interrupted_at_;
  bool awaited_named_ = false;
  bool attribute_ = false;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t next_ = 0;
  unsigned active_ = 0;
  bool stopping_ = false;
  RunSummary summary_;
};

}  // namespace

int run_status(const RunSummary& summary, unsigned skipped_status) {
  if (summary.failed != 0 || summary.interrupted_run) return kFailureStatus;
  const bool all_skipped = summary.skipped != 0 && summary.passed == 0;
  return all_skipped && skipped_status != 0 ? static_cast<int>(skipped_status) : 0;
}

RunSummary execute(std::span<const Job> jobs, const ExecuteOptions& options, Reporter& reporter,
                   DescriptorCapture* descriptors) {
  if (jobs.empty()) return {};
  return Pool(jobs, options, reporter, descriptors).run(options.threads);
}

}  // namespace harness
