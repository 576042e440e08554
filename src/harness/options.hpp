#pragma once
// The harness's own command line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "text/option_table.hpp"

namespace harness {

enum class ColorChoice { automatic, always, never };
/// How results come out: the report people read, one character per test, or one JSON object
/// per event and line. With --list: names (pretty, terse) or a JSON array.
/// gtest: GoogleTest's console lines and listing, for tools that read them.
enum class Format { pretty, terse, json, gtest };
/// Which ignored tests run: none (they are reported as ignored), only they, or all tests.
enum class IgnoredMode { skip, only, include };

/// What GoogleTest's flags ask for that the other options do not say.
struct GtestFlags {
  std::vector<std::string> positive;  ///< --gtest_filter: a test runs if its name matches any
  std::vector<std::string> negative;  ///< ...and none of these (after the filter's '-')
  std::string output_directory;       ///< --gtest_output=xml:DIR/ : the report is DIR/PROGRAM.xml
  std::string default_suite;          ///< the suite of tests outside one: the program's name
};

struct Options {
  std::vector<std::string> filters;    ///< a test runs if its name matches any; none: all run
  std::vector<std::string> skips;      ///< a test whose name matches any does not run
  bool exact = false;                  ///< filters and skips match whole names
  std::vector<std::string> tags;       ///< a test runs only if it has any of them; none: any
  std::vector<std::string> skip_tags;  ///< a test with any of them does not run
  bool list = false;
  Format format = Format::pretty;
  IgnoredMode ignored = IgnoredMode::skip;
  bool capture = true;
  unsigned threads = 0;            ///< 0: one per processor
  unsigned test_timeout = 0;       ///< seconds a test may run; 0: no limit
  bool isolate = false;            ///< every test in a process of its own
  unsigned retries = 0;            ///< how often a failed test runs again (isolated runs only)
  std::size_t max_failures = 0;    ///< no test starts after this many failed; 0: no limit
  unsigned repeat = 0;             ///< how often the selection runs; 0: once, or with until_fail
                                   ///< until a test fails
  bool until_fail = false;         ///< stop the rounds once a test failed
  bool allow_no_tests = false;     ///< a run whose selection is empty passes
  std::size_t report_slowest = 0;  ///< how many of the slowest tests the report lists
  unsigned slow_notice = 60;       ///< seconds after which a running test gets a notice; 0: none
  unsigned skipped_exit_code = 0;  ///< the status of a run whose tests all skipped; 0: 0
  bool crash_guard = true;  ///< run the tests in a child process that a crash cannot take down
  ColorChoice color = ColorChoice::automatic;
  ColorChoice status = ColorChoice::automatic;  ///< the live status line of the pretty report
  std::string junit_path;                       ///< UTF-8; empty: no JUnit report
  unsigned shard_index = 1;                     ///< 1-based, at most shard_count
  unsigned shard_count = 1;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;  ///< given seed; none: the runner picks one
  bool help = false;
  // Files and directories that a runner starting this executable names (UTF-8; empty: none).
  std::string shard_status_file;    ///< touched to say that shards are honoured
  std::string premature_exit_file;  ///< exists while the run goes on
  std::string temp_root;            ///< where tests make their temporary directories
  std::optional<GtestFlags> gtest;  ///< set when the command line speaks GoogleTest's flags
};

/// A malformed command line or thread-count variable; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads an environment variable as UTF-8: its value, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// Parses the arguments after the program name. Settings come from the environment first, an
/// empty value counting as unset: the variables of runners that spread tests over machines
/// (TEST_* over their GTEST_* equivalents), then HARNESS_TEST_THREADS, HARNESS_TEST_TIMEOUT,
/// HARNESS_ISOLATE and HARNESS_SHARD_INDEX with HARNESS_SHARD_COUNT over those; the command line
/// wins over them all. Throws UsageError.
/// `suite` adds a suite's own options (run() in harness.hpp) to the table; one that shares a
/// name with the harness's throws UsageError, as does a value its setter refuses.
Options parse_options(std::span<const std::string> args, const EnvironmentLookup& environment,
                      std::span<const SuiteOption> suite = {});

/// The command line's options, each setting its part of `options`: the one table that parsing
/// and the --help text come from.
std::vector<text::Option> option_table(Options& options);

/// The --help text; `program` is the executable's name, used in the examples; `suite`: the
/// suite's own options, listed after the harness's.
std::string usage(std::string_view program, std::span<const SuiteOption> suite = {});

/// Whether the report is coloured: as chosen, or under "auto" when standard output is a
/// `terminal`, NO_COLOR is unset or empty and TERM is not "dumb".
bool wants_color(ColorChoice choice, bool terminal, const EnvironmentLookup& environment);

/// Whether the pretty report keeps a live status line while tests run: as `options` choose, or
/// under "auto" when colour under "auto" would be on and the tests' output is captured (output
/// a test writes straight to the terminal would break into the line).
bool wants_live_status(const Options& options, bool terminal, const EnvironmentLookup& environment);

}  // namespace harness
