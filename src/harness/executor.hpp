#pragma once
// Running selected tests on a pool of worker threads.

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "descriptor_capture.hpp"
#include "reporter.hpp"
#include "run_policy.hpp"
#include "selection.hpp"

namespace harness {

/// How execute runs the tests.
struct ExecuteOptions {
  unsigned threads = 1;
  bool capture = true;
  std::size_t filtered_out = 0;          ///< reported when the run ends without waiting for tests
  RunLimits limits;                      ///< the run's notices are its own
  std::chrono::seconds slow_notice{60};  ///< a test running longer gets a notice; 0: none
  /// When the tests run one at a time: called on a test's thread as its body ended, with how
  /// long it ran, before its result is reported (to mark where its output ends, say).
  std::function<void(std::chrono::duration<double>)> test_ended;
};

/// Runs `jobs` on `options.threads` worker threads (never on the calling thread), each body alone
/// on its worker, taking jobs in order; with one thread they run one after another in order.
/// Reports each test to `reporter` as it starts and finishes, and returns the summary. With
/// `options.capture`, what a body writes to the routed streams is kept in its result; a
/// StreamRouting must then be alive.
///
/// The stops and rounds of `options.limits` hold as RunPolicy says. A test that runs longer than
/// `options.limits.timeout` fails as timed out: every child process is ended, the other running
/// tests are reported as interrupted, the report is finished and the process ends with
/// kFailureStatus, since a thread cannot be ended.
///
/// Interruption (platform::catch_interrupts must be active for it): on the first request it
/// starts no more tests, ends every child process (platform::end_all_children) and waits for
/// the running bodies; those that then fail are reported as interrupted, and the rest count as
/// not run; the running tests are named when they have not returned a few seconds later. On a
/// second request it reports the running tests as interrupted, finishes the report and ends the
/// process at once with kFailureStatus. While it
/// runs, a child whose output outlives it is reported as a notice on the test that started it.
///
/// With `descriptors`, what reaches the standard streams below the C++ streams (printf, threads
/// a test started, children) belongs to the test that ran at that time when one test runs at a
/// time and `capture` is on; otherwise, and for what arrives between tests, it is reported as
/// suite output now and then and when the last test is done.
RunSummary execute(std::span<const Job> jobs, const ExecuteOptions& options, Reporter& reporter,
                   DescriptorCapture* descriptors);

}  // namespace harness
