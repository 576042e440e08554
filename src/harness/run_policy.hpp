#pragma once
// What a run decides, written once for tests on threads and tests in processes of their own:
// which test starts next, what an interrupt or a time limit does, when a failed test runs again,
// when the run stops early, why the tests it never started did not run, and its exit status.
// Plain logic over a clock reading it is given, so that a test drives it without threads.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "reporter.hpp"
#include "selection.hpp"

namespace harness {

/// The exit status of a run with a failed or interrupted test, or a malformed command line.
inline constexpr int kFailureStatus = 101;

/// The exit status of a run that ended in order with `summary`: 0 when no test failed and no
/// interrupt came, or then `skipped_status` instead where it is not 0 and every test that ran
/// skipped itself (as CTest's SKIP_RETURN_CODE wants of a test run alone); else kFailureStatus.
int exit_status(const RunSummary& summary, unsigned skipped_status = 0);

using RunClock = std::chrono::steady_clock;

/// The message of a failed test that was running when the run was interrupted.
inline constexpr std::string_view kInterruptedThen = "interrupted while running; then: ";
/// The message of a test still running when a second interrupt ended the run.
inline constexpr std::string_view kInterruptedTwice =
    "interrupted twice: the run ended while the test ran";

/// What a second interrupt does: threads cannot be ended, so it ends the run at once; processes
/// get `second_interrupt_grace` to end what they started before they are ended with it.
enum class SecondInterrupt { end_run, end_tests };

/// The limits and the stops of a run.
struct RunLimits {
  std::chrono::seconds timeout{0};  ///< a test running longer ends the run; 0: no limit
  unsigned max_attempts = 1;        ///< 1 + how often a failed test runs again
  std::size_t max_failures = 0;     ///< no test starts after this many failed; 0: no limit
  unsigned rounds = 1;              ///< how often the jobs run over; 0: until the run stops
  /// Notices the run gives itself; 0: none, when the tests' own processes give them.
  std::chrono::seconds long_running_notice{0};
  std::chrono::seconds awaited_notice{0};  ///< after an interrupt, who the run waits for
  SecondInterrupt second_interrupt = SecondInterrupt::end_run;
  std::chrono::seconds second_interrupt_grace{2};
};

/// Why a run ends without waiting for its running tests.
enum class EndRun { no, interrupted_twice, test_timed_out };

/// The limits and stops the command line sets (time limit, attempts, failures, rounds).
RunLimits run_limits(const Options& options);

/// How many runs of tests a run of `selected` tests in `rounds` rounds (0: until it stops) did
/// not start, once it started `started` of them.
std::size_t runs_not_started(std::size_t selected, unsigned rounds, std::size_t started);

/// What the run must do now, as RunPolicy::tick tells it.
struct RunActions {
  unsigned interrupt = 0;       ///< the count of a new interrupt to pass on; 0: none
  bool end_tests = false;       ///< end every test's process and everything the tests started
  EndRun end_run = EndRun::no;  ///< otherwise: call abandon() and end the process
  bool periodic = false;        ///< about once a second: push out buffered report lines
};

/// A test a worker is to run: its job and which attempt this is (1-based).
struct Claim {
  const Job* job;
  unsigned attempt = 1;
};

/// Decides a run over `jobs`, taken in order by `workers` workers (0 .. workers-1), and reports
/// it to `reporter`. Not thread-safe: the scheduler calls it under one lock.
class RunPolicy {
 public:
  RunPolicy(std::span<const Job> jobs, unsigned workers, const RunLimits& limits,
            std::size_t filtered_out, Reporter& reporter, RunClock::time_point now);

  /// The next attempt for `worker`, which has finished its last one: the same test again after a
  /// failed attempt that may be retried, else the next job; tests that do not run are reported
  /// as ignored on the way. None when the run stops or every job was taken.
  std::optional<Claim> claim(unsigned worker, RunClock::time_point now);

  /// `worker` finished its attempt with `result`: reports it (as interrupted when it failed
  /// after an interrupt), unless it failed and may run again, which claim() then hands out.
  void finish(unsigned worker, TestResult result);

  /// Looks at the interrupt count and the clock; called by the waiting thread.
  RunActions tick(unsigned interrupts, RunClock::time_point now);

  /// Ends the run without waiting for the running tests (after a second interrupt, or when a
  /// test ran past the time limit): reports them, the one past the limit as timed out and the
  /// others as interrupted, and returns the summary to finish the report with.
  RunSummary abandon(RunClock::time_point now);

  /// The text a run ended at once by a second interrupt writes to standard error.
  static constexpr std::string_view kEndedAtOnce =
      "\ninterrupted twice: exiting without waiting for the running tests\n";

  /// The summary once every worker has left.
  RunSummary summary(RunClock::time_point now) const;

  bool stopping() const noexcept { return stop_ != Stop::none; }

 private:
  enum class Stop { none, interrupted, failures };

  // What one worker is running.
  struct Slot {
    const Job* job = nullptr;
    RunClock::time_point started{};
    unsigned attempt = 1;
    std::vector<FailedAttempt> earlier{};  // the failed attempts of this test so far
    bool retry = false;                    // its last attempt failed and it runs again
    bool noticed = false;                  // named as running long
  };

  void record(TestResult result);
  std::size_t not_started() const;
  std::string timed_out_message() const;
  void stop(Stop why);
  const Slot* past_time_limit(RunClock::time_point now) const;
  void notice_long_runners(RunClock::time_point now);
  void name_awaited_tests(RunClock::time_point now);

  std::span<const Job> jobs_;
  RunLimits limits_;
  std::size_t filtered_out_;
  Reporter& reporter_;
  RunClock::time_point started_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  unsigned round_ = 1;
  Stop stop_ = Stop::none;
  unsigned interrupts_seen_ = 0;
  RunClock::time_point interrupted_at_;
  std::optional<RunClock::time_point> end_tests_at_;  // after a second interrupt
  bool awaited_named_ = false;
  RunClock::time_point next_flush_;
  bool any_runs_;  // a job that runs, not only reports an ignored test
  const Slot* timed_out_ = nullptr;
  bool abandoned_ = false;
  RunSummary summary_;
};

}  // namespace harness
