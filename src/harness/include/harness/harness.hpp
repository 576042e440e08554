#pragma once
// The test harness: a static table of test rows, run on worker threads and reported.

#include <cstddef>
#include <source_location>
#include <string>
#include <utility>

namespace harness {

enum class TestKind { unit, integration };

/// What a test is expected to do instead of passing.
struct ExpectedFailure {
  enum class Kind { none, any, message_contains };
  Kind kind = Kind::none;
  const char* text = nullptr;  ///< the text the message must contain (message_contains only)
};

/// What a body reports when it returns. A body may also fail by throwing; see run_tests.
class Outcome {
 public:
  static Outcome pass() { return Outcome(true, {}); }
  static Outcome fail(std::string message) { return Outcome(false, std::move(message)); }

  bool passed() const noexcept { return passed_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Outcome(bool passed, std::string message) : passed_(passed), message_(std::move(message)) {}
  bool passed_;
  std::string message_;
};

using TestBody = Outcome (*)();

/// One row of a test table. Rows are plain constants: every text is static.
struct TestDescriptor {
  const char* name;           ///< unique within the table
  bool ignored;               ///< skipped unless --ignored / --include-ignored
  const char* ignore_reason;  ///< nullptr when there is none
  const char* source_file;    ///< relative to the project root
  unsigned start_line;        ///< 1-based line of the test's name
  unsigned start_column;      ///< 1-based column of the name's first character
  unsigned end_line;
  unsigned end_column;  ///< one past the name's last character
  ExpectedFailure expected_failure;
  TestKind kind;
  TestBody body;
};

/// Adapts a body that takes and returns nothing: it passes by returning, and whatever it
/// throws passes through untouched for the harness to catch.
template <void (*Body)()>
Outcome adapt() {
  Body();
  return Outcome::pass();
}

/// Reads the process's own command line, runs the selected rows of `rows` on worker threads,
/// and reports them. Exits the process with status 101 when a test failed or the command line
/// is malformed; otherwise returns (the caller's `main` then returns 0). Bodies fail by
/// returning a failed Outcome or by throwing: TestFailure with its message, std::exception with
/// what(), anything else as an unknown failure.
void run_tests(const TestDescriptor* rows, std::size_t count);

/// Runs every test registered with HARNESS_TEST in this executable, sorted by name, as
/// run_tests does. Unit suites link vorn_harness_main, whose main calls this.
void run_registered_tests();

namespace detail {
/// Adds a row to the table that run_registered_tests runs; used by HARNESS_TEST.
bool register_test(const TestDescriptor& row);
}  // namespace detail

}  // namespace harness

/// Defines and registers a unit test: HARNESS_TEST(name) { body }. The recorded position is
/// where the name stands, so editors can jump to it (source_location in a macro gives the
/// position of the macro's name; the test's name follows "HARNESS_TEST(").
#define HARNESS_TEST(name) HARNESS_DETAIL_TEST("HARNESS_TEST(", name, false, nullptr)

/// A unit test that runs only with --ignored or --include-ignored, for long runs that the
/// ordinary test command leaves out: HARNESS_IGNORED_TEST(name, "why") { body }.
#define HARNESS_IGNORED_TEST(name, reason) \
  HARNESS_DETAIL_TEST("HARNESS_IGNORED_TEST(", name, true, reason)

#define HARNESS_DETAIL_TEST(opening, name, ignored, reason)                                    \
  static void name();                                                                          \
  [[maybe_unused]] static const bool name##_registered = ::harness::detail::register_test(     \
      {#name,                                                                                  \
       ignored,                                                                                \
       reason,                                                                                 \
       __FILE__,                                                                               \
       __LINE__,                                                                               \
       std::source_location::current().column() + unsigned{sizeof opening - 1},                \
       __LINE__,                                                                               \
       std::source_location::current().column() + unsigned{sizeof opening + sizeof #name - 2}, \
       {},                                                                                     \
       ::harness::TestKind::unit,                                                              \
       &::harness::adapt<&name>});                                                             \
  static void name()
