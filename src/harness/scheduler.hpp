#pragma once
// Runs the attempts a RunPolicy hands out on worker threads, whatever runs a test (a body on
// the worker's thread, or a process of its own), and carries out what the policy decides.

#include <cstddef>
#include <span>
#include <string_view>

#include "reporter.hpp"
#include "run_policy.hpp"
#include "selection.hpp"

namespace harness {

/// What the run needs of the system: the clock, the interrupts that arrived, and how the process
/// ends when the run cannot wait for its tests.
class RunSystem {
 public:
  virtual ~RunSystem() = default;
  virtual RunClock::time_point now() = 0;
  virtual unsigned interrupt_count() = 0;
  [[noreturn]] virtual void end_process(int status) = 0;
};

/// The system itself: steady_clock, platform::interrupt_count and std::_Exit.
RunSystem& real_system();

/// Runs the attempts of tests; one for a run, used from every worker thread.
class TestRunner {
 public:
  virtual ~TestRunner() = default;
  /// Runs `claim` on the thread of worker `worker` and returns how it ended. `events` takes what
  /// is said while it runs (notices, output that is no test's); it may be called from any thread.
  virtual TestResult run(unsigned worker, const Claim& claim, Reporter& events) = 0;
  /// The `count`-th interrupt arrived: have the running tests stop as it asks.
  virtual void interrupt(unsigned count) = 0;
  /// Ends everything the running tests started (and their processes, where they have any).
  virtual void end_tests() = 0;
  /// About once a second, on the waiting thread, with the run's report to pass output on to.
  virtual void periodic(Reporter&) {}
  /// Before a second interrupt ends the run at once: says so where a person reads it.
  virtual void ending_at_once(Reporter&) {}
  /// Once every worker has left, before the summary.
  virtual void finished(Reporter&) {}
  /// How many workers run tests side by side: the policy's workers.
  virtual unsigned workers(std::size_t jobs) const = 0;
};

/// Runs `jobs` with `runner` as `limits` say, reporting to `reporter`, and returns the summary
/// for run_finished (which is left to the caller). Every worker has a thread of its own, none is
/// the calling thread, which waits, passes interrupts on and keeps the time. When the policy ends
/// the run without waiting, reports it whole and ends the process through `system` with
/// kFailureStatus.
RunSummary schedule(std::span<const Job> jobs, const RunLimits& limits, std::size_t filtered_out,
                    TestRunner& runner, Reporter& reporter, RunSystem& system);

}  // namespace harness
