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
#include <vector>

#include "captured_output.hpp"
#include "harness/harness.hpp"
#include "report/live_status.hpp"

namespace harness {

/// interrupted: the run was interrupted while the test's body ran; skipped: the body skipped
/// itself (harness::skip), with its reason as the result's message.
enum class Status { passed, failed, ignored, interrupted, skipped };

/// Where a failed check stands in the source; `file` as the compiler names it, relative to the
/// project root.
struct SourcePlace {
  std::string file;
  unsigned line = 0;
};

/// One of several failures of a test: what it says and where its check stands, when known.
struct CheckFailure {
  std::string message;
  std::optional<SourcePlace> at;
};

/// What kind of failure a test had. crashed and exited: it ended the process it ran in, by a
/// crash or by exiting; timeout: it ran past --test-timeout.
enum class FailureType {
  none,
  check,
  exception,
  outcome,
  expectation,
  no_body,
  crashed,
  exited,
  timeout
};

/// The name reports give the type ("check", "no body", ...); empty for none.
std::string_view failure_type_name(FailureType type);

/// One failed run of a test that was run again (--retries).
struct FailedAttempt {
  std::string message{};
  CapturedOutput output{};
  std::chrono::duration<double> elapsed{};
  FailureType failure_type = FailureType::none;
  std::optional<SourcePlace> failed_at{};
  std::vector<CheckFailure> failures{};  ///< as TestResult::failures has them for this attempt
};

/// One finished (or skipped) test.
struct TestResult {
  const TestDescriptor* test = nullptr;
  Status status = Status::passed;
  std::string message{};    ///< why it failed or what it was doing when interrupted
  CapturedOutput output{};  ///< what it wrote while captured
  std::chrono::duration<double> elapsed{};
  FailureType failure_type = FailureType::none;  ///< none when it did not fail
  std::optional<SourcePlace> failed_at{};        ///< the failed check, when a check failed
  /// With --retries: the attempts before this result, each of which failed, and how many
  /// attempts the test may have (1 without retries). A passed result after failed attempts is
  /// flaky.
  std::vector<FailedAttempt> failed_attempts{};
  unsigned max_attempts = 1;
  /// When the test recorded failures with expect_* checks: each of them, in order, then the
  /// one that ended it, if any (message holds their messages, failed_at the first's place).
  /// Empty otherwise.
  std::vector<CheckFailure> failures{};
};

/// Whether `result` passed on a later attempt after failing.
inline bool is_flaky(const TestResult& result) {
  return result.status == Status::passed && !result.failed_attempts.empty();
}

/// What a run is about to do.
struct RunStart {
  /// The selected tests in the order they will be taken, ignored ones included. The rows
  /// outlive the run, so a reporter may keep the pointers.
  std::vector<const TestDescriptor*> tests;
  std::optional<std::uint64_t> shuffle_seed;  ///< set when the tests run in shuffled order
  std::vector<std::string> filters;           ///< as given; none: every test was selected
  std::vector<std::string> skips;
  bool exact = false;
  unsigned shard_index = 1;  ///< 1-based
  unsigned shard_count = 1;
  unsigned rounds = 1;  ///< how often the tests run over (--repeat); 0: until one fails
};

struct RunSummary {
  std::size_t passed = 0;  ///< flaky tests included
  std::size_t flaky = 0;   ///< passed on a later attempt (--retries)
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t skipped = 0;  ///< skipped themselves at run time
  std::size_t interrupted = 0;
  std::size_t not_run = 0;       ///< selected, but not started because the run was interrupted
  bool interrupted_run = false;  ///< an interrupt arrived while tests ran
  std::string not_run_reason = "interrupted";  ///< why the tests in not_run did not start
  std::size_t filtered_out = 0;
  std::chrono::duration<double> elapsed{};
  unsigned max_attempts = 1;  ///< 1 + --retries
};

/// Adds a finished test to the tallies of `summary`.
void count_result(RunSummary& summary, Status status);

/// Receives the events of one run; every event does nothing unless a reporter overrides it.
/// The runner calls a reporter from any thread but never from two at once. Arguments are valid
/// only during the call: copy what must be kept.
class Reporter {
 public:
  virtual ~Reporter() = default;
  /// Before any test starts.
  virtual void run_started(const RunStart&) {}
  /// A test's body is about to run (not called for ignored tests).
  virtual void test_started(const TestDescriptor&) {}
  /// A test finished, or was skipped as ignored. Called in completion order.
  virtual void test_finished(const TestResult&) {}
  /// Something a person watching a running test should know, such as that it has been running
  /// long; `text` follows the test's name ("has been running for over 60 seconds").
  virtual void test_notice(const TestDescriptor&, std::string_view /*text*/) {}
  /// Output written while tests ran that belongs to no test the runner can name (a thread a
  /// test left running, output of several tests running side by side). Never lost: it comes
  /// here instead.
  virtual void suite_output(StandardStream, std::string_view /*text*/) {}
  /// After every test has been reported (when interrupted: every test that started).
  virtual void run_finished(const RunSummary&) {}
  /// Pushes out what is buffered; called now and then while tests run.
  virtual void flush() {}
};

/// Passes every event on to several reporters, in the order they were added. A reporter that
/// fails to finish does not keep the others from finishing; its error comes out afterwards.
class FanoutReporter final : public Reporter {
 public:
  void add(std::unique_ptr<Reporter> reporter);

  void run_started(const RunStart& start) override;
  void test_started(const TestDescriptor& test) override;
  void test_finished(const TestResult& result) override;
  void test_notice(const TestDescriptor& test, std::string_view text) override;
  void suite_output(StandardStream stream, std::string_view text) override;
  void run_finished(const RunSummary& summary) override;
  void flush() override;

 private:
  std::vector<std::unique_ptr<Reporter>> reporters_;
};

/// The report people read: a line per test, then the failures (each with where its check
/// stands) and a summary. Writes to `out`, which must outlive the reporter; `color` adds ANSI
/// colours; `interactive` pushes out every line at once instead of now and then; `slowest`: how
/// many of the slowest tests, with their durations, come before the summary; `status`: a live
/// status line (ANSI erase sequences) kept below the report while tests run, erased before each
/// report line and drawn again after it, its text changed at most five times a second.
std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive,
                                                std::size_t slowest = 0,
                                                std::optional<LiveStatusDisplay> status = {});

/// The console report with a character per test in place of a line.
std::unique_ptr<Reporter> make_terse_reporter(std::ostream& out, bool color, bool interactive,
                                              std::size_t slowest = 0);

/// One JSON object per event and line on `out` (which must outlive the reporter), each line
/// pushed out as it is written; `suite` names the executable. docs/harness-events.md describes
/// every event and member.
std::unique_ptr<Reporter> make_json_reporter(std::ostream& out, std::string suite);

/// Writes JUnit XML to `path` when the run finishes, whole, through platform::replace_file.
/// `suite` names the test suite. run_finished throws std::system_error when the file cannot be
/// written.
std::unique_ptr<Reporter> make_junit_reporter(std::filesystem::path path, std::string suite);

}  // namespace harness
