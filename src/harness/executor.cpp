#include "executor.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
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
#include "platform/crash.hpp"
#include "platform/left_processes.hpp"
#include "platform/self.hpp"
#include "reported_error.hpp"
#include "scheduler.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// How long a child's output may stay open after it exited before the test says so.
constexpr std::chrono::seconds kLingerGrace{3};
// A test quicker than this started no process (a start alone takes longer), so the run does not
// look for one it left running: the look costs more than an empty test.
constexpr std::chrono::microseconds kLongEnoughToStartAProcess{200};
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
    return {job.test,
            Status::skipped,
            std::move(failure->message),
            std::move(output),
            Clock::now() - start,
            {},
            {}};
  }
  failure = judge(job.test->expected_failure, std::move(failure));
  if (!failure) {
    return {.test = job.test,
            .status = Status::passed,
            .output = std::move(output),
            .elapsed = Clock::now() - start};
  }
  return {.test = job.test,
          .status = Status::failed,
          .message = std::move(failure->message),
          .output = std::move(output),
          .elapsed = Clock::now() - start,
          .failure_type = failure->type,
          .failed_at = std::move(failure->at),
          .failures = std::move(failure->failures)};
}

// Runs each body on the worker's own thread.
class ThreadRunner final : public TestRunner {
 public:
  ThreadRunner(const ExecuteOptions& options, DescriptorCapture* descriptors)
      : threads_(options.threads),
        capture_(options.capture),
        test_ended_(options.test_ended),
        descriptors_(descriptors) {}

  unsigned workers(std::size_t jobs) const override {
    const auto count = std::max(1u, std::min<unsigned>(threads_, jobs));
    // Output below the C++ streams, and what a test left running, can be told apart only when
    // one test runs at a time.
    attribute_ = descriptors_ != nullptr && capture_ && count == 1;
    one_at_a_time_ = count == 1;
    return count;
  }

  TestResult run(unsigned, const Claim& claim, Reporter& events) override {
    const TestDescriptor& test = *claim.job->test;
    TestResult result = [&] {
      const platform::LingeringOutputWatch watch(
          kLingerGrace, [&test, &events](const platform::LingeringOutput& lingering) {
            notice_lingering(test, lingering, events);
          });
      // A crash on this thread now is the test's; one elsewhere, on a thread it left, is not.
      const platform::CrashOwner owner;
      return run_job(*claim.job, capture_);
    }();
    if (attribute_) result.output.append(descriptors_->collect());
    if (one_at_a_time_ && test_ended_) test_ended_(result.elapsed);
    if (one_at_a_time_ && result.elapsed >= kLongEnoughToStartAProcess)
      end_left_behind(test, events);
    return result;
  }

  // Ends every child the running tests started, so that their bodies unwind (removing what they
  // made) and the run can report them.
  void interrupt(unsigned) override { platform::end_all_children(); }
  void end_tests() override { platform::end_all_children(); }

  void periodic(Reporter& reporter) override {
    if (descriptors_ != nullptr && !attribute_) report_suite_output(descriptors_->take(), reporter);
  }

  void ending_at_once(Reporter& reporter) override {
    if (descriptors_ == nullptr) {
      std::cerr << RunPolicy::kEndedAtOnce;
      std::cerr.flush();
      return;
    }
    try {
      report_suite_output(descriptors_->take(), reporter);
      reporter.flush();
      descriptors_->write_original_error(RunPolicy::kEndedAtOnce);
    } catch (...) {
      // Exiting all the same.
    }
  }

  void finished(Reporter& reporter) override {
    if (descriptors_ != nullptr) report_suite_output(descriptors_->collect(), reporter);
  }

 private:
  static void report_suite_output(const CapturedOutput& output, Reporter& reporter) {
    for (const auto& [stream, text] : output.pieces()) reporter.suite_output(stream, text);
  }

  // Ends what the test that just ended left running, and names it after the test.
  static void end_left_behind(const TestDescriptor& test, Reporter& events) {
    for (const platform::LeftProcess& left : platform::end_left_processes()) {
      events.test_notice(test, "left a process running: " + platform::describe(left));
    }
  }

  // Called on the worker's thread while its test waits for a child's output to close.
  static void notice_lingering(const TestDescriptor& test,
                               const platform::LingeringOutput& lingering,
                               Reporter& events) noexcept {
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
      events.test_notice(test, text);
    } catch (...) {
      // A notice that cannot be written must not take the test down.
    }
  }

  unsigned threads_;
  bool capture_;
  std::function<void(std::chrono::duration<double>)> test_ended_;
  DescriptorCapture* descriptors_;
  mutable bool attribute_ = false;
  mutable bool one_at_a_time_ = false;
};

}  // namespace

RunSummary execute(std::span<const Job> jobs, const ExecuteOptions& options, Reporter& reporter,
                   DescriptorCapture* descriptors) {
  ThreadRunner runner(options, descriptors);
  RunLimits limits = options.limits;
  limits.long_running_notice = options.slow_notice;
  limits.awaited_notice = kAwaitedNotice;
  return schedule(jobs, limits, options.filtered_out, runner, reporter, real_system());
}

}  // namespace harness
