#pragma once
// Events of a test run, and the reporters that turn them into text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harness/harness.hpp"

namespace harness {

/// interrupted: the run was interrupted while the test's body ran.
enum class Status { passed, failed, ignored, interrupted };

/// One finished (or skipped) test.
struct TestResult {
  const TestDescriptor* test;
  Status status;
  std::string message;  ///< why it failed or what it was doing when interrupted
  std::string output;   ///< what it wrote while captured
  std::chrono::duration<double> elapsed{};
};

/// What a run is about to do.
struct RunStart {
  std::size_t count = 0;                      ///< tests to be reported, ignored ones included
  std::optional<std::uint64_t> shuffle_seed;  ///< set when the tests run in shuffled order
};

struct RunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t interrupted = 0;
  std::size_t not_run = 0;       ///< selected, but not started because the run was interrupted
  bool interrupted_run = false;  ///< an interrupt arrived while tests ran
  std::size_t filtered_out = 0;
  std::chrono::duration<double> elapsed{};
};

/// Receives the events of one run. The runner calls a reporter from any thread but never from
/// two at once. Arguments are valid only during the call: copy what must be kept.
class Reporter {
 public:
  virtual ~Reporter() = default;
  /// Before any test starts.
  virtual void run_started(const RunStart& start) = 0;
  /// A test's body is about to run (not called for ignored tests).
  virtual void test_started(const TestDescriptor& test) = 0;
  /// A test finished, or was skipped as ignored. Called in completion order.
  virtual void test_finished(const TestResult& result) = 0;
  /// Something a person watching a running test should know, such as that it has been running
  /// long; `text` follows the test's name ("has been running for over 60 seconds").
  virtual void test_notice(const TestDescriptor& test, std::string_view text) = 0;
  /// After every test has been reported (when interrupted: every test that started).
  virtual void run_finished(const RunSummary& summary) = 0;
  /// Pushes out what is buffered; called now and then while tests run.
  virtual void flush() = 0;
};

/// The report people read: a line per test (`terse`: a character per test), then the failures
/// and a summary. Writes to `out`, which must outlive the reporter; `color` adds ANSI colours;
/// `interactive` pushes out every line at once instead of now and then.
std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive,
                                                bool terse);

/// One JSON object per event and line on `out` (which must outlive the reporter), each line
/// pushed out as it is written; `suite` names the executable. The "event" member is one of
/// suite_started (suite, count, seed when shuffled), test_started (name), test_finished (name,
/// outcome, message, output, duration in seconds), test_notice (name, message) and
/// suite_finished (passed, failed, ignored, interrupted, not_run, interrupted_run,
/// filtered_out, duration).
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out, std::string suite);

/// Writes JUnit XML to `path` when the run finishes, whole, through a temporary file beside
/// it. `suite` names the test suite. run_finished throws std::system_error when the file
/// cannot be written.
std::unique_ptr<Reporter> make_junit_reporter(std::filesystem::path path, std::string suite);

}  // namespace harness
