#pragma once
// The test harness: a static table of test rows, run on worker threads and reported.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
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
  /// Labels that --tag and --skip-tag select by and that CTest discovery passes on as LABELS,
  /// separated by commas ("slow,network"); nullptr: none.
  const char* tags = nullptr;
};

/// What harness::skip throws: the test ends there and is reported as skipped with `reason`.
/// Not a std::exception, so that a body's catch of those lets it through.
class TestSkipped {
 public:
  explicit TestSkipped(std::string reason) : reason_(std::move(reason)) {}
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

/// Ends the running test as skipped, for a test that finds at run time that it cannot run
/// here ("no second user on this machine"). A skipped test counts neither as passed nor as
/// failed; the reports show it as skipped with `reason`.
[[noreturn]] inline void skip(std::string reason) { throw TestSkipped(std::move(reason)); }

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

/// An option of a suite's own, beside the harness's: `--name VALUE` (or `--name=VALUE`), or a
/// flag when `value_hint` is empty. --help lists it under "This suite:".
struct SuiteOption {
  std::string_view name;        ///< "--server"; not one of the harness's options
  std::string_view value_hint;  ///< how --help names the value ("URL"); empty: a flag
  std::string_view help;        ///< one paragraph
  /// Gets the value ("" for a flag) each time the option is given; may throw a std::exception
  /// to refuse it, which fails the run as a malformed command line with what() in the error.
  std::function<void(std::string_view value)> set;
};

/// Runs the selected rows as run_tests does, reading `options` of the suite's own from the
/// command line too, and returns the run's exit status (0 passed, 101 failed or a malformed
/// command line, or --skipped-exit-code's) for a `main` that has teardown of its own to do
/// after it. In a guarded or isolated run the tests run in other processes (a copy of this one,
/// or this executable started again), which end without returning here and without the atexit
/// handlers registered before the call: the code after the call and those handlers run once,
/// in this process.
int run(std::span<const TestDescriptor> rows, std::span<const SuiteOption> options = {});

/// Runs every registered test, sorted by name, as run() does.
int run_registered(std::span<const SuiteOption> options = {});

namespace detail {
/// Adds a row to the table that run_registered_tests runs.
bool register_test(const TestDescriptor& row);

/// A tag as a test names it. Checked as the program compiles: a tag is a non-empty run of
/// letters, digits, '_', '-' and '.', so that it reads the same on a command line and in a
/// CTest label list.
struct Tag {
  consteval Tag(const char* tag) : text(tag) {
    if (*tag == '\0') throw "a tag may not be empty";
    for (const char* c = tag; *c != '\0'; ++c) {
      const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                           (*c >= '0' && *c <= '9') || *c == '_' || *c == '-' || *c == '.';
      if (!allowed) throw "a tag holds only letters, digits, '_', '-' and '.'";
    }
  }
  const char* text;
};

/// Where a registered test stands and what the macros know of it; `suite` is nullptr outside
/// HARNESS_SUITE.
struct TestSite {
  const char* suite;
  const char* name;
  const char* file;
  unsigned line;
  unsigned column;  ///< of the name's first character
};

/// Registers a test of a macro: its name is "suite::name" in a suite, its tags joined. The
/// texts it builds live as long as the program.
bool register_test(const TestSite& site, bool ignored, const char* reason, TestBody body,
                   std::initializer_list<Tag> tags);

/// Registers the test `name` (from stored_name) at `site`, with its tags.
bool register_test(const char* name, const TestSite& site, TestBody body,
                   std::initializer_list<Tag> tags);

/// The name and tags of the test `site` registers (a table's row: "name/row"), kept for the
/// program's life; used by register_test and by the table and fixture registrations.
const char* stored_name(const TestSite& site, std::string_view row = {});
const char* stored_tags(std::initializer_list<Tag> tags);
}  // namespace detail

}  // namespace harness

/// The suite of the tests outside HARNESS_SUITE: none. HARNESS_SUITE hides it in its namespace.
inline constexpr const char* harness_detail_suite = nullptr;

/// Groups the tests in its braces under a suite, a namespace of that name:
/// HARNESS_SUITE(parsing) { HARNESS_TEST(leading_dot) { ... } } registers "parsing::leading_dot",
/// which filters select by the suite ("parsing::" or "parsing::*"). Open a
/// suite once in a file; `namespace parsing { ... }` afterwards continues it.
#define HARNESS_SUITE(suite)                                                   \
  namespace suite {                                                            \
  [[maybe_unused]] inline constexpr const char* harness_detail_suite = #suite; \
  }                                                                            \
  namespace suite

/// Defines and registers a unit test: HARNESS_TEST(name, tags...) { body }, where each tag is
/// a string literal (HARNESS_TEST(copies_a_large_file, "slow")). The recorded position is where
/// the name stands, so editors can jump to it (source_location in a macro gives the position of
/// the macro's name; the test's name follows "HARNESS_TEST(").
#define HARNESS_TEST(name, ...) \
  HARNESS_DETAIL_TEST("HARNESS_TEST(", name, false, nullptr __VA_OPT__(, ) __VA_ARGS__)

/// A unit test that runs only with --ignored or --include-ignored, for long runs that the
/// ordinary test command leaves out: HARNESS_IGNORED_TEST(name, "why", tags...) { body }.
#define HARNESS_IGNORED_TEST(name, reason, ...) \
  HARNESS_DETAIL_TEST("HARNESS_IGNORED_TEST(", name, true, reason __VA_OPT__(, ) __VA_ARGS__)

/// The site of the test `name` in a macro that begins with `opening`: the column is where the
/// name stands, past the opening.
#define HARNESS_DETAIL_SITE(opening, name)             \
  (::harness::detail::TestSite{                        \
      harness_detail_suite, #name, __FILE__, __LINE__, \
      std::source_location::current().column() + static_cast<unsigned>(sizeof opening - 1)})

#define HARNESS_DETAIL_TEST(opening, name, ignored, reason, ...)                            \
  static void name();                                                                       \
  [[maybe_unused]] static const bool name##_registered =                                    \
      ::harness::detail::register_test(HARNESS_DETAIL_SITE(opening, name), ignored, reason, \
                                       &::harness::adapt<&name>, {__VA_ARGS__});            \
  static void name()
