/*
 * Decides what each worker of a test run does next and when the run ends, and keeps the tallies
 * behind its summary. A worker alternates between claim, which hands out a job or nothing, and
 * finish, which either arms a retry or records the result. Meanwhile tick turns interrupts and
 * passing time into actions for the caller to carry out. When a run ends with tests still in their
 * slots, abandon settles them; otherwise summary gives the totals. Slots, tallies and stop reason
 * are shared without a lock, so calls must not overlap.
 */
#include "run_policy.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace harness {
namespace {

// How often buffered report lines go out and the slow tests are looked for.
constexpr std::chrono::seconds kPeriod{1};

std::string seconds_text(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + " s";
}

std::string tests_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " test" : " tests");
}

std::string failures_text(std::size_t max_failures) {
  return max_failures == 1 ? "its first failure" : std::to_string(max_failures) + " failed tests";
}

}  // namespace

// A repeat count decides the rounds even with until_fail, which still lowers the failure limit to
// one: repeat 5 with until_fail runs at most five rounds and stops at the first failure. With
// until_fail alone, rounds is 0, meaning no end.
RunLimits run_limits(const Options& options) {
  return {.timeout = std::chrono::seconds(options.test_timeout),
          .max_attempts = 1 + options.retries,
          .max_failures = options.until_fail ? 1 : options.max_failures,
          .rounds = options.repeat != 0  ? options.repeat
                    : options.until_fail ? 0
                                         : 1};
}

// With 10 selected, 3 rounds and 14 started, 30 - 14 = 16 are left. Without a round limit, 13
// started leave (10 - 3) % 10 = 7, and 20 started leave 0, because the outer remainder turns a
// full 10 into 0.
std::size_t runs_not_started(std::size_t selected, unsigned rounds, std::size_t started) {
  // Also keeps the remainders below from dividing by zero.
  if (selected == 0) return 0;
  // A run without an end of its own counts what its last round left.
  if (rounds == 0) return (selected - started % selected) % selected;
  return selected * rounds - started;
}

// Skipped tests matter only when nothing failed, nothing passed and skipped_status is nonzero;
// ignored tests play no part.
int exit_status(const RunSummary& summary, unsigned skipped_status) {
  if (summary.failed != 0 || summary.interrupted_run) return kFailureStatus;
  const bool all_skipped = summary.skipped != 0 && summary.passed == 0;
  return all_skipped && skipped_status != 0 ? static_cast<int>(skipped_status) : 0;
}

// Each worker number is an index into slots_, so it must be below workers. Slots point into jobs,
// whose storage has to outlive the policy.
RunPolicy::RunPolicy(std::span<const Job> jobs, unsigned workers, const RunLimits& limits,
                     std::size_t filtered_out, Reporter& reporter, RunClock::time_point now)
    : jobs_(jobs),
      limits_(limits),
      filtered_out_(filtered_out),
      reporter_(reporter),
      started_(now),
      slots_(workers),
      next_flush_(now + kPeriod),
      any_runs_(std::ranges::any_of(jobs, [](const Job& job) { return job.run; })) {}

std::optional<Claim> RunPolicy::claim(unsigned worker, RunClock::time_point now) {
  Slot& slot = slots_[worker];
  // A retry stays with the worker whose slot holds it. The start time is reset, so the time limit
  // covers one attempt, and no second test_started is sent.
  if (slot.retry && !stopping()) {
    slot.retry = false;
    slot.started = now;
    slot.noticed = false;
    return Claim{slot.job, ++slot.attempt};
  }
  slot = {};
  while (!stopping() && !abandoned_) {
    if (next_ == jobs_.size()) {
      // Rounds without an end need a test that runs, or they would never end.
      if (limits_.rounds == 0 ? !any_runs_ : round_ >= limits_.rounds) break;
      next_ = 0;
      ++round_;
    }
    const Job& job = jobs_[next_++];
    // Ignored jobs are recorded on the spot, without a start event, and the same call goes on to
    // look for a job that runs.
    if (!job.run) {
      record({.test = job.test, .status = Status::ignored});
      continue;
    }
    slot = {.job = &job, .started = now};
    reporter_.test_started(*job.test);
    return Claim{&job, 1};
  }
  return std::nullopt;
}

void RunPolicy::finish(unsigned worker, TestResult result) {
  Slot& slot = slots_[worker];
  // Only failures are relabelled: a test that passes despite the interrupt stays passed. The new
  // status also keeps the result out of the retry below.
  if (result.status == Status::failed && stop_ == Stop::interrupted) {
    result.status = Status::interrupted;
    result.message = std::string(kInterruptedThen) + result.message;
  }
  // With max_attempts 3, failures on attempts 1 and 2 are set aside and a third is recorded as the
  // result.
  if (result.status == Status::failed && slot.attempt < limits_.max_attempts && !stopping()) {
    reporter_.test_notice(*result.test, "failed on attempt " + std::to_string(slot.attempt) +
                                            " of " + std::to_string(limits_.max_attempts) +
                                            "; running it again");
    slot.earlier.push_back({.message = std::move(result.message),
                            .output = std::move(result.output),
                            .elapsed = result.elapsed,
                            .failure_type = result.failure_type,
                            .failed_at = std::move(result.failed_at),
                            .failures = std::move(result.failures)});
    // Returning without record keeps the failed attempt out of the tallies; it reaches the
    // reporter later, attached to the final result.
    slot.retry = true;
    return;
  }
  result.failed_attempts = std::move(slot.earlier);
  result.max_attempts = limits_.max_attempts;
  // An empty slot is how the time checks and abandon know that this worker has no test to settle.
  slot.job = nullptr;
  record(std::move(result));
}

void RunPolicy::record(TestResult result) {
  reporter_.test_finished(result);
  count_result(summary_, result.status);
  if (is_flaky(result)) ++summary_.flaky;
  // Equality lets this happen once: tests still running may fail later and take the count past the
  // limit. A limit of 0 never stops the run.
  if (result.status == Status::failed && limits_.max_failures != 0 &&
      summary_.failed == limits_.max_failures) {
    stop(Stop::failures);
    if (const std::size_t left = not_started(); left != 0) {
      reporter_.test_notice(*result.test, "failed; the run stops at " +
                                              failures_text(limits_.max_failures) + ": " +
                                              tests_text(left) + " did not run");
    }
  }
}

void RunPolicy::stop(Stop why) {
  // An interrupt outranks a stop after failures: it changes how the running tests end.
  if (stop_ == Stop::none || why == Stop::interrupted) stop_ = why;
}

RunActions RunPolicy::tick(unsigned interrupts, RunClock::time_point now) {
  RunActions actions;
  // interrupts is a running total, so an unchanged value means nothing new arrived.
  if (interrupts > interrupts_seen_) {
    // Later interrupts keep the first one's time, from which the awaited notice is measured.
    if (stop_ != Stop::interrupted) interrupted_at_ = now;
    stop(Stop::interrupted);
    interrupts_seen_ = interrupts;
    if (interrupts > 1 && limits_.second_interrupt == SecondInterrupt::end_run) {
      actions.end_run = EndRun::interrupted_twice;
      return actions;
    }
    actions.interrupt = interrupts;
    // The grace period runs from the first tick that sees more than one interrupt; further
    // interrupts do not extend it.
    if (interrupts > 1 && !end_tests_at_) end_tests_at_ = now + limits_.second_interrupt_grace;
  }
  // Comes before the period check so that the end of the grace period is not held back until the
  // next periodic tick.
  if (end_tests_at_ && now >= *end_tests_at_) actions.end_tests = true;
  if (now < next_flush_) return actions;
  next_flush_ = now + kPeriod;
  actions.periodic = true;
  notice_long_runners(now);
  if (stop_ == Stop::interrupted) name_awaited_tests(now);
  // Looked at once per period, so a test can overrun its limit by about a second before this
  // notices.
  if (const Slot* late = past_time_limit(now)) {
    // abandon tells this slot from the others by its address.
    timed_out_ = late;
    actions.end_tests = true;
    actions.end_run = EndRun::test_timed_out;
  }
  return actions;
}

const RunPolicy::Slot* RunPolicy::past_time_limit(RunClock::time_point now) const {
  if (limits_.timeout.count() == 0) return nullptr;
  for (const Slot& slot : slots_) {
    if (slot.job != nullptr && now - slot.started > limits_.timeout) return &slot;
  }
  return nullptr;
}

void RunPolicy::notice_long_runners(RunClock::time_point now) {
  if (limits_.long_running_notice.count() == 0) return;
  for (Slot& slot : slots_) {
    // Notices go out once per attempt, since claim clears noticed for a retry.
    if (slot.job == nullptr || slot.noticed || now - slot.started <= limits_.long_running_notice)
      continue;
    slot.noticed = true;
    const auto seconds = limits_.long_running_notice.count();
    reporter_.test_notice(*slot.job->test, "has been running for over " + std::to_string(seconds) +
                                               (seconds == 1 ? " second" : " seconds"));
  }
}

// Tells who keeps an interrupted run waiting, once.
void RunPolicy::name_awaited_tests(RunClock::time_point now) {
  if (limits_.awaited_notice.count() == 0 || awaited_named_ ||
      now - interrupted_at_ < limits_.awaited_notice) {
    return;
  }
  awaited_named_ = true;
  for (const Slot& slot : slots_) {
    if (slot.job == nullptr) continue;
    reporter_.test_notice(*slot.job->test,
                          "has not returned since the interrupt; waiting for it (interrupt "
                          "again to stop at once)");
  }
}

std::size_t RunPolicy::not_started() const {
  // Completed rounds plus the position in the current one: in round 2 of 10 jobs with next_ at 4,
  // 14 were taken, ignored ones included.
  return runs_not_started(jobs_.size(), limits_.rounds, (round_ - 1) * jobs_.size() + next_);
}

// Why the run ends with the test past its limit: the others would wait for it for ever.
std::string RunPolicy::timed_out_message() const {
  // With a 60 second limit, 3 tests left and one other running, the parts join up as "3 tests did
  // not run and 1 test in progress was interrupted". With neither, the bare time-out text is
  // returned.
  std::string text = "timed out after " + seconds_text(limits_.timeout);
  std::vector<std::string> parts;
  if (const std::size_t left = not_started(); left != 0) {
    parts.push_back(tests_text(left) + " did not run");
  }
  const auto others = static_cast<std::size_t>(std::ranges::count_if(
      slots_, [this](const Slot& slot) { return slot.job != nullptr && &slot != timed_out_; }));
  if (others != 0) {
    parts.push_back(tests_text(others) + " in progress " + (others == 1 ? "was" : "were") +
                    " interrupted");
  }
  if (parts.empty()) return text;
  text += ", which ends the run (a test on a thread cannot be stopped): " + parts.front();
  if (parts.size() > 1) text += " and " + parts.back();
  return text;
}

// Records a result for every occupied slot: the test past its limit as failed, the others as
// interrupted. Without a timed-out slot, the end is put down to a second interrupt.
RunSummary RunPolicy::abandon(RunClock::time_point now) {
  const std::string why = "timed out after " + seconds_text(limits_.timeout);
  const std::string message = timed_out_ != nullptr ? timed_out_message() : std::string();
  for (const Slot& slot : slots_) {
    if (slot.job == nullptr) continue;
    if (&slot == timed_out_) {
      record({.test = slot.job->test,
              .status = Status::failed,
              .message = message,
              .elapsed = now - slot.started,
              .failure_type = FailureType::timeout});
      continue;
    }
    record({.test = slot.job->test,
            .status = Status::interrupted,
            .message = timed_out_ != nullptr
                           ? "interrupted: the run ended when " +
                                 std::string(timed_out_->job->test->name) + " " + why
                           : "interrupted twice: the run ended without waiting for the test",
            .elapsed = now - slot.started});
  }
  RunSummary summary = this->summary(now);
  // These override what summary derived from stop_: recording the timed-out failure may itself
  // have reached the failure limit, yet the time-out is the reason to report.
  summary.interrupted_run = timed_out_ == nullptr;
  if (timed_out_ != nullptr) summary.not_run_reason = "a test timed out";
  // Makes claim return nothing from here on, even when no stop was set.
  abandoned_ = true;
  return summary;
}

RunSummary RunPolicy::summary(RunClock::time_point now) const {
  RunSummary summary = summary_;
  summary.not_run = not_started();
  summary.interrupted_run = stop_ == Stop::interrupted;
  // After an interrupt the default reason stands, even if the failure limit had been reached
  // first, because stop lets the interrupt replace it.
  if (stop_ == Stop::failures) {
    summary.not_run_reason = "the run stopped at " + failures_text(limits_.max_failures);
  }
  summary.filtered_out = filtered_out_;
  summary.elapsed = now - started_;
  summary.max_attempts = limits_.max_attempts;
  return summary;
}

}  // namespace harness
