#pragma once
// Events of a test run, and the reporters that turn them into text.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

#include "harness/harness.hpp"

namespace harness {

enum class Status { passed, failed, ignored };

/// One finished (or skipped) test.
struct TestResult {
  const TestDescriptor* test;
  Status status;
  std::string message;  ///< why it failed; empty unless failed
  std::string output;   ///< what it wrote while captured
  std::chrono::duration<double> elapsed{};
};

struct RunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::chrono::duration<double> elapsed{};
};

/// Receives the events of one run. The runner calls a reporter from any thread but never from
/// two at once. Arguments are valid only during the call: copy what must be kept.
class Reporter {
 public:
  virtual ~Reporter() = default;
  /// Before any test starts; `count` tests will be reported, ignored ones included.
  virtual void run_started(std::size_t count) = 0;
  /// A test finished, or was skipped as ignored. Called in completion order.
  virtual void test_finished(const TestResult& result) = 0;
  /// A test has been running for longer than `limit`; called at most once per test.
  virtual void test_running_long(const TestDescriptor& test, std::chrono::seconds limit) = 0;
  /// After every test has been reported.
  virtual void run_finished(const RunSummary& summary) = 0;
  /// Pushes out what is buffered; called now and then while tests run.
  virtual void flush() = 0;
};

/// The report people read: a line per test, then the failures and a summary. Writes to
/// `out`, which must outlive the reporter; `color` adds ANSI colours; `interactive` pushes out
/// every line at once instead of now and then.
std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive);

/// Writes JUnit XML to `path` when the run finishes, whole, through a temporary file beside
/// it. `suite` names the test suite. run_finished throws std::system_error when the file
/// cannot be written.
std::unique_ptr<Reporter> make_junit_reporter(std::filesystem::path path, std::string suite);

}  // namespace harness
