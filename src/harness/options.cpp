/*
 * Turns the environment and the command line into one Options value, and builds the --help text
 * from the same option table. parse_options lets the sources write in turn, environment first,
 * then GoogleTest's flags, then the table's setters, so that a later source overwrites what an
 * earlier one stored in the same field. The setters hold references into the Options being filled,
 * which must therefore outlive the table. A refused value leaves as a UsageError, and the caller
 * then gets no Options at all. Automatic colour and status stay undecided until wants_color and
 * wants_live_status are told whether there is a terminal.
 */
#include "options.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gtest_style.hpp"
#include "text/whole_number.hpp"

namespace harness {
namespace {

// Inclusive: 4096 itself is accepted. The error text is built from this constant, so changing it
// here changes both the check and the message.
constexpr unsigned kMaxThreads = 4096;

using text::whole_number;

// Shared by HARNESS_TEST_THREADS and --test-threads. `source` is the name the user wrote and
// serves only the message, so both places keep the same range. Zero is refused rather than read as
// "pick a number"; leaving the setting out is the way to get the default.
unsigned parse_thread_count(std::string_view text, std::string_view source) {
  const auto value = whole_number<unsigned>(text);
  if (!value || *value < 1 || *value > kMaxThreads) {
    throw UsageError(std::string(source) + " must be a whole number from 1 to " +
                     std::to_string(kMaxThreads) + ", got '" + std::string(text) + "'");
  }
  return *value;
}

// Has no maximum of its own beyond what an unsigned holds. Zero is refused: a run without a limit
// is asked for by not giving the option or the variable, not by a special value.
unsigned parse_timeout(std::string_view text, std::string_view source) {
  const auto value = whole_number<unsigned>(text);
  if (!value || *value < 1) {
    throw UsageError(std::string(source) + " must be a whole number of seconds from 1, got '" +
                     std::string(text) + "'");
  }
  return *value;
}

// Inclusive, and counts the further attempts only: --retries 100 allows 101 attempts at one test.
constexpr unsigned kMaxRetries = 100;
// Large enough for any run a person waits for, small enough that a typo is caught.
constexpr unsigned kMaxCount = 1'000'000;

// Both ends are inclusive, and `least` decides whether zero means something: --retries,
// --report-slowest and --slow-notice pass 0, where zero switches the feature off, while --repeat
// and --max-fail pass 1, so that `--repeat 0` is an error and not a run of nothing.
unsigned parse_count(std::string_view text, std::string_view option, unsigned least,
                     unsigned most) {
  const auto value = whole_number<unsigned>(text);
  if (!value || *value < least || *value > most) {
    throw UsageError(std::string(option) + " must be a whole number from " + std::to_string(least) +
                     " to " + std::to_string(most) + ", got '" + std::string(text) + "'");
  }
  return *value;
}

// An exit status that a runner can tell from both a pass (0) and a failure (101).
unsigned parse_skipped_exit_code(std::string_view text) {
  const auto value = whole_number<unsigned>(text);
  // The upper end is 255 because a POSIX parent sees only the low eight bits of an exit status:
  // 256 would arrive as 0 and look like a pass.
  if (!value || *value < 1 || *value > 255 || *value == 101) {
    throw UsageError(
        "--skipped-exit-code must be a whole number from 1 to 255 other than 101, "
        "got '" +
        std::string(text) + "'");
  }
  return *value;
}

// Sets the shard from its two parts, each as given in `source`; `first` is the index of the
// first shard there (1 for ours, 0 for runners that spread tests over machines).
void set_shard(Options& options, std::string_view index, std::string_view count, unsigned first,
               std::string_view source) {
  const auto i = whole_number<unsigned>(index);
  const auto n = whole_number<unsigned>(count);
  // Testing `*i < first` ahead of the subtraction keeps the unsigned difference from wrapping, and
  // comparing that difference with the count avoids `*n + first`, which could overflow. With
  // `first` 1, 3/3 passes (2 < 3) and 4/3 fails (3 >= 3); with `first` 0, 3/3 fails already.
  if (!i || !n || *i < first || *n < 1 || *i - first >= *n) {
    throw UsageError(std::string(source) + " must be INDEX/COUNT with " + std::to_string(first) +
                     " <= INDEX " + (first == 0 ? "< COUNT" : "<= COUNT") + ", got '" +
                     std::string(index) + "/" + std::string(count) + "'");
  }
  // Stored counted from 1 whatever the source counts from: index 0 with `first` 0 and index 1 with
  // `first` 1 both become shard 1. Both fields are written only after the checks, so a refused
  // pair changes neither.
  options.shard_index = *i - first + 1;
  options.shard_count = *n;
}

// A variable's value; empty when it is unset.
std::string value_of(const EnvironmentLookup& environment, std::string_view name) {
  // Gives an unset variable and one set to the empty string the same result, which is what lets
  // --help say that empty means unset. Callers that test `empty()` rely on it.
  return environment(name).value_or("");
}

// The shard that one pair of variables names, if they name one.
void shard_from_variables(Options& options, const EnvironmentLookup& environment,
                          std::string_view index_name, std::string_view count_name,
                          unsigned first) {
  const std::string index = value_of(environment, index_name);
  const std::string count = value_of(environment, count_name);
  // With neither variable set, the shard that a lower-ranked pair may have stored stays as it is.
  // With just one set the call throws instead of guessing the other, since a wrong guess would
  // leave tests out unnoticed.
  if (index.empty() && count.empty()) return;
  const std::string names = std::string(index_name) + " and " + std::string(count_name);
  if (index.empty() || count.empty()) throw UsageError(names + " must be set together");
  set_shard(options, index, count, first, std::string(index_name) + "/" + std::string(count_name));
}

// The lower-ranked sources go first, so that each later one overrides them.
void from_environment(Options& options, const EnvironmentLookup& environment) {
  // Every pair that is set gets checked, even when a later one overrides it: a malformed
  // GTEST_SHARD_INDEX still ends the parse although HARNESS_SHARD_INDEX and HARNESS_SHARD_COUNT
  // are right. The last argument is the number each pair counts from, 0 for the runners' variables
  // and 1 for the harness's own.
  shard_from_variables(options, environment, "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", 0);
  shard_from_variables(options, environment, "TEST_SHARD_INDEX", "TEST_TOTAL_SHARDS", 0);
  shard_from_variables(options, environment, "HARNESS_SHARD_INDEX", "HARNESS_SHARD_COUNT", 1);
  // Here the order is the other way round from the shards above: the first name with a value wins,
  // because a later one is read only while the field is still empty. TEST_SHARD_STATUS_FILE thus
  // goes before GTEST_SHARD_STATUS_FILE.
  for (const char* name : {"TEST_SHARD_STATUS_FILE", "GTEST_SHARD_STATUS_FILE"}) {
    if (options.shard_status_file.empty()) options.shard_status_file = value_of(environment, name);
  }
  // Parsed only when not empty, so that an unset variable leaves the field's default alone and an
  // empty one is not reported as a malformed number. The timeout below follows the same rule.
  if (const std::string threads = value_of(environment, "HARNESS_TEST_THREADS"); !threads.empty()) {
    options.threads = parse_thread_count(threads, "HARNESS_TEST_THREADS");
  }
  if (const std::string timeout = value_of(environment, "HARNESS_TEST_TIMEOUT"); !timeout.empty()) {
    options.test_timeout = parse_timeout(timeout, "HARNESS_TEST_TIMEOUT");
  }
  // Pairs each name with the address of the field it sets, so that one loop checks and stores
  // both. A "0" is written as false, not skipped, which is how HARNESS_GUARD=0 turns off something
  // that is on by default. The option table can switch `isolate` on but has no row that switches
  // it off, so --isolate wins over HARNESS_ISOLATE=0.
  for (auto [name, on] : {std::pair{"HARNESS_ISOLATE", &options.isolate},
                          std::pair{"HARNESS_GUARD", &options.crash_guard}}) {
    if (const std::string value = value_of(environment, name); !value.empty()) {
      if (value != "0" && value != "1") {
        throw UsageError(std::string(name) + " must be 0 or 1, got '" + value + "'");
      }
      *on = value == "1";
    }
  }
  // These are taken as they are, without a check; an unset variable leaves an empty string, which
  // for `junit_path` means that no file was asked for. --junit may still replace that path
  // afterwards.
  options.junit_path = value_of(environment, "XML_OUTPUT_FILE");
  options.temp_root = value_of(environment, "TEST_TMPDIR");
  options.premature_exit_file = value_of(environment, "TEST_PREMATURE_EXIT_FILE");
}

// Finds the enumerator whose name equals `text` exactly, case included, so "Always" is refused.
// The names passed over are collected on the way, which means that the list in the message is
// complete whenever the loop ends without a match: for the colours it reads "auto, always, never".
// Taking the array by reference lets the compiler supply N, so a new choice needs only a new row.
template <typename Enum, std::size_t N>
Enum parse_choice(std::string_view option, std::string_view text,
                  const std::pair<std::string_view, Enum> (&choices)[N]) {
  std::string names;
  for (const auto& [name, value] : choices) {
    if (name == text) return value;
    names += names.empty() ? "" : ", ";
    names += name;
  }
  throw UsageError("invalid value '" + std::string(text) + "' for " + std::string(option) +
                   " (expected one of: " + names + ")");
}

// Serves --color and --status alike, so a row added here becomes a valid value of both.
constexpr std::pair<std::string_view, ColorChoice> kColorChoices[] = {
    {"auto", ColorChoice::automatic},
    {"always", ColorChoice::always},
    {"never", ColorChoice::never},
};
// The names must agree with the value hint and the help of --format in option_table, which are
// written out by hand; the error message is built from these rows and follows by itself.
constexpr std::pair<std::string_view, Format> kFormatChoices[] = {
    {"pretty", Format::pretty},
    {"terse", Format::terse},
    {"json", Format::json},
    {"gtest", Format::gtest},
};

// The parts of --help that are not generated: what the program does, before the options...
constexpr std::string_view kIntroduction =
    "Runs the tests of this executable on worker threads (or with --isolate each in a\n"
    "process of its own) and reports them. The exit status is 0 when every selected test\n"
    "passed (a flaky test, one that passed on a retry, counts as passed), and 101 when a\n"
    "test failed, crashed or ended the process early (reported as such, with the reports\n"
    "still written), the run was interrupted, two tests share a name, the filters select\n"
    "no test (see --allow-no-tests) or the command line is malformed.\n"
    "\n"
    "A test runs if its name contains any of FILTERS (all tests run when none is given).\n"
    "A filter with * (any text) or ? (one character) matches whole names, and one that\n"
    "ends in :: a suite (\"parsing::\" runs parsing::a and parsing::b); --skip likewise.\n"
    "\n";

// ...and how it reads its command line, stops and reads its environment, after them.
constexpr std::string_view kBehaviour =
    "\n"
    "Options that take a value also accept the form --option=VALUE; after \"--\" every\n"
    "argument is a filter.\n"
    "\n"
    "GoogleTest's flags are understood too, for the tools that speak them (CMake's\n"
    "gtest_discover_tests, editors' test explorers): --gtest_list_tests,\n"
    "--gtest_filter=POSITIVE[-NEGATIVE] (':'-separated * and ? patterns over the names\n"
    "Suite.Test), --gtest_output=xml[:FILE|DIR/], --gtest_also_run_disabled_tests,\n"
    "--gtest_color, --gtest_shuffle, --gtest_random_seed, --gtest_repeat=N and\n"
    "--gtest_fail_fast. A test's GoogleTest name is its suite (this program's name\n"
    "outside one), a dot and its name, after DISABLED_ when it is ignored; the run's\n"
    "lines are then GoogleTest's.\n"
    "\n"
    "Interrupting: Ctrl-C or a termination request starts no more tests, ends every\n"
    "process the tests in progress started, lets them clean up, reports them as interrupted\n"
    "and exits with 101. A second Ctrl-C exits at once, after writing the reports with\n"
    "the tests in progress interrupted. A test whose child process has exited while\n"
    "something it started still holds its output open gets a notice after a few\n"
    "seconds, naming that process.\n"
    "\n"
    "Environment (empty means unset). The command line wins over the HARNESS_ variables,\n"
    "and those over the variables of runners that spread tests over machines:\n";

// Text for --help only; nothing is parsed from these rows. The variables are read by name in
// from_environment, parse_options and wants_color, so a variable that is added, renamed or dropped
// has to be changed here as well.
const text::HelpRow kVariables[] = {
    {"HARNESS_TEST_THREADS", "default for --test-threads"},
    {"HARNESS_TEST_TIMEOUT", "default for --test-timeout"},
    {"HARNESS_ISOLATE", "1: as --isolate; 0: each test on a thread (the default)"},
    {"HARNESS_GUARD",
     "0: run the tests in this process (for a debugger), where a crash or an early exit "
     "takes the reports with it; by default they run in a child process"},
    {"HARNESS_SHARD_INDEX, HARNESS_SHARD_COUNT",
     "the shard to run, as --shard INDEX/COUNT; set both or neither"},
    {"TEST_SHARD_INDEX, TEST_TOTAL_SHARDS",
     "the shard to run, counted from 0: TEST_SHARD_INDEX=0 TEST_TOTAL_SHARDS=3 is --shard "
     "1/3; set both or neither. GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS likewise, below them"},
    {"TEST_SHARD_STATUS_FILE",
     "touched before the run, to tell the runner that shards are honoured (or "
     "GTEST_SHARD_STATUS_FILE)"},
    {"XML_OUTPUT_FILE", "default for --junit"},
    {"TESTBRIDGE_TEST_ONLY", "a filter, used when the command line gives none"},
    {"TEST_TMPDIR", "the temporary directory of the tests and of the processes they start"},
    {"TEST_PREMATURE_EXIT_FILE",
     "created before the first test starts and removed when the run ends in order, so that "
     "a runner can tell a test that ended the process"},
    {"NO_COLOR",
     "when set and not empty, --color auto means no colour and --status auto no status"},
    {"TERM", "when \"dumb\", --color auto means no colour and --status auto no status"},
};

// A command line that --help shows as an example, after the program's name, and what it does.
struct Example {
  std::string_view variables;  ///< set in front of the program ("NAME=VALUE "); empty: none
  std::string_view arguments;  ///< after the program's name, with a leading blank
  std::string_view effect;     ///< '\n' starts another line
};

// examples() joins the parts without adding blanks, so `variables` must end in one and `arguments`
// must start with one unless they are empty. Effects are not wrapped either: a long one needs its
// own '\n'.
constexpr Example kExamples[] = {
    {"", " --test-threads 1 manifest",
     "run the tests whose name contains \"manifest\", one after another"},
    {"HARNESS_TEST_THREADS=4 ", " --skip slow --junit results.xml",
     "run all but the tests whose name contains \"slow\", four at a time, and\n"
     "write a JUnit report"},
    {"HARNESS_SHARD_INDEX=2 HARNESS_SHARD_COUNT=3 ", "",
     "run the second of three shards, as the second machine of a CI matrix would"},
    {"", " --shard 1/3 --junit shard-1.xml",
     "the same with options: the first of three shards, with a JUnit report"},
    {"", " --shuffle-seed 12345 --test-threads 1",
     "repeat a shuffled run whose report said \"--shuffle-seed 12345\""},
    {"", " --list --format json", "describe every test for an editor or a CTest discovery script"},
    {"", " --format json > events.jsonl", "record one JSON event per line for a tool to follow"},
    {"", " --isolate --retries 2 --test-timeout 60",
     "run each test in a process of its own, each failed test up to twice more, and\n"
     "end a test's process after a minute"},
    {"", " --repeat 100 --until-fail --exact some_test",
     "run some_test up to a hundred times over, stopping at its first failure"},
    {"", " --fail-fast --report-slowest 5",
     "start no more tests once one failed, and list the five slowest at the end"},
    {"", " --format terse --exact some_test",
     "run exactly the test named some_test and print one character for it"},
};

// The examples, each command line at the indent and its effect below it, further in.
std::string examples(std::string_view program) {
  std::string text;
  for (const Example& example : kExamples) {
    text += "  " + std::string(example.variables) + std::string(program) +
            std::string(example.arguments) + "\n";
    // Prints the effect line by line. The first std::min turns npos, for a last line without '\n',
    // into the length that is left; the second keeps remove_prefix within the view, as going past
    // its end is undefined. For "a\nb" the first round prints "a" and drops two characters, the
    // second prints "b" and drops min(2, 1) = 1, which leaves the view empty and ends the loop.
    for (std::string_view effect = example.effect; !effect.empty();) {
      const std::size_t end = std::min(effect.find('\n'), effect.size());
      text += "      " + std::string(effect.substr(0, end)) + "\n";
      effect.remove_prefix(std::min(end + 1, effect.size()));
    }
  }
  return text;
}

// Indent, text column and width of the option and variable listings in --help.
constexpr text::HelpLayout kOptionLayout{2, 23, 90};
constexpr text::HelpLayout kVariableLayout{2, 26, 90};

// The harness's table with the suite's options after it, each under "This suite"; a value the
// suite's setter refuses is a malformed command line.
std::vector<text::Option> with_suite_options(std::vector<text::Option> table,
                                             std::span<const SuiteOption> suite) {
  for (const SuiteOption& option : suite) {
    // Compares with the aliases too, so a suite cannot claim -h. Since the table grows as the loop
    // runs, a suite option whose name an earlier suite option already has is refused as well.
    const bool taken = std::ranges::any_of(table, [&](const text::Option& known) {
      return known.name == option.name || known.alias == option.name;
    });
    if (taken || !option.name.starts_with("--")) {
      throw UsageError("the suite's option '" + std::string(option.name) +
                       (taken ? "' is one of the harness's" : "' must start with --"));
    }
    // The setter keeps a reference to the element of `suite`, not a copy, so the caller's options
    // must live as long as the returned table is used. The loop variable is itself a reference,
    // which is why the capture still holds after the loop has moved on.
    table.push_back({option.name, "", option.value_hint, option.help,
                     [&option](std::string_view value) {
                       // Whatever the suite's setter throws as a std::exception becomes a
                       // UsageError with the option's name in front, so the user sees which
                       // argument was refused. An exception of another type passes through
                       // unchanged.
                       try {
                         option.set(value);
                       } catch (const std::exception& error) {
                         throw UsageError(std::string(option.name) + ": " + error.what());
                       }
                     },
                     "This suite"});
  }
  return table;
}

}  // namespace

// Builds the rows for both parsing and --help: name, alias, value hint, help, setter and heading.
// The setters write straight into `o`, so it must stay in place while they may be called. Those of
// rows without a value hint ignore their argument. --skip, --tag and --skip-tag append and so add
// up when repeated; --fail-fast and --max-fail share `max_failures`, where the setter that runs
// last decides.
std::vector<text::Option> option_table(Options& o) {
  // The returned lambda refers to the field itself and not to the parameter `target`, so it
  // remains valid after this call as long as `o` does. It can only set a field to true; an option
  // that clears one, as --nocapture does with `capture`, needs a setter of its own.
  const auto flag = [](bool& target) { return [&target](std::string_view) { target = true; }; };
  return {
      {"--exact", "", "", "filters and --skip patterns match whole names only", flag(o.exact),
       "Selecting"},
      {"--skip", "", "PATTERN", "do not run tests whose name contains PATTERN (repeatable)",
       [&o](std::string_view pattern) { o.skips.emplace_back(pattern); }, "Selecting"},
      {"--tag", "", "TAG", "run only tests tagged TAG (repeatable: any of them)",
       [&o](std::string_view tag) { o.tags.emplace_back(tag); }, "Selecting"},
      {"--skip-tag", "", "TAG", "do not run tests tagged TAG (repeatable)",
       [&o](std::string_view tag) { o.skip_tags.emplace_back(tag); }, "Selecting"},
      {"--ignored", "", "", "run only the tests marked as ignored",
       // --include-ignored is the wider of the two and wins whatever the order.
       [&o](std::string_view) {
         if (o.ignored == IgnoredMode::skip) o.ignored = IgnoredMode::only;
       },
       "Selecting"},
      {"--include-ignored", "", "", "run the tests marked as ignored as well",
       [&o](std::string_view) { o.ignored = IgnoredMode::include; }, "Selecting"},
      {"--allow-no-tests", "", "",
       "pass a run whose filters select no test (by default it fails, so that a mistyped "
       "filter does not pass unnoticed; a shard that happens to be empty passes either way)",
       flag(o.allow_no_tests), "Selecting"},
      {"--shard", "", "INDEX/COUNT",
       "run only shard INDEX (1 to COUNT) of the selected tests: every COUNT-th one in registry "
       "order, starting at the INDEX-th, so COUNT runs with the same filters run each test "
       "exactly once",
       [&o](std::string_view shard) {
         // Splits at the first slash: "2/5" gives "2" and "5", and "1/2/3" gives "1" and "2/3".
         // Without a slash, substr up to npos takes the whole text as the index and the count is
         // empty. Judging the parts is left to set_shard.
         const auto slash = shard.find('/');
         set_shard(o, shard.substr(0, slash),
                   slash == std::string_view::npos ? "" : shard.substr(slash + 1), 1, "--shard");
       },
       "Selecting"},
      {"--test-threads", "", "N",
       "run N tests at a time (default: one per processor this process may use, as nproc "
       "counts them); 1 runs them one after another in "
       "registry order",
       [&o](std::string_view n) { o.threads = parse_thread_count(n, "--test-threads"); },
       "Execution"},
      {"--test-timeout", "", "SECONDS",
       "fail a test that runs longer than SECONDS as timed out and end the processes it "
       "started; the reports are written and the run ends with 101, since a test in progress "
       "cannot be stopped; with --isolate only that test's process ends and the run goes on "
       "(default: no limit)",
       [&o](std::string_view seconds) {
         o.test_timeout = parse_timeout(seconds, "--test-timeout");
       },
       "Execution"},
      {"--isolate", "", "",
       "run every test in a process of its own (a copy of this run forked for it; on Windows, "
       "or where a thread already runs, this executable again), up to --test-threads at once: "
       "a test that crashes, ends its process or times out fails alone and the run goes on; a "
       "first Ctrl-C ends the processes of the tests in progress",
       flag(o.isolate), "Execution"},
      {"--retries", "", "N",
       "with --isolate, run a failed test again, up to N more times (default: 0); a test that "
       "passes on a later attempt is reported as flaky (FLAKY 2/3: passed on attempt 2 of at "
       "most 3) and counts as passed for the exit status. Thread runs refuse it: a test that "
       "failed may have left the shared process in any state",
       [&o](std::string_view n) { o.retries = parse_count(n, "--retries", 0, kMaxRetries); },
       "Execution"},
      {"--fail-fast", "", "",
       "start no more tests once a test failed; the tests in progress finish, the rest are "
       "reported as not run",
       [&o](std::string_view) { o.max_failures = 1; }, "Execution"},
      {"--max-fail", "", "N",
       "start no more tests once N of them failed (--fail-fast stops at the first)",
       [&o](std::string_view n) { o.max_failures = parse_count(n, "--max-fail", 1, kMaxCount); },
       "Execution"},
      {"--repeat", "", "N",
       "run the selected tests N times over, one round after another, reporting every run; the "
       "run fails if any of them failed",
       [&o](std::string_view n) { o.repeat = parse_count(n, "--repeat", 1, kMaxCount); },
       "Execution"},
      {"--until-fail", "", "",
       "run the selected tests round after round until a test fails (at most --repeat N "
       "rounds, when given; otherwise until then or Ctrl-C), to catch a test that fails now "
       "and then",
       [&o](std::string_view) { o.until_fail = true; }, "Execution"},
      {"--shuffle", "", "",
       "run the tests in an order drawn from a random seed, to find tests that depend on each "
       "other; the report names the seed",
       flag(o.shuffle), "Execution"},
      {"--shuffle-seed", "", "N",
       "run them in the order that seed N gives: the same order each time, on every platform, "
       "and a filtered run keeps the order its tests have in the full run",
       [&o](std::string_view seed) {
         // The field is an optional, so seed 0 remains distinct from no seed given.
         o.shuffle_seed = whole_number<std::uint64_t>(seed);
         if (!o.shuffle_seed) {
           throw UsageError("--shuffle-seed must be a whole number, got '" + std::string(seed) +
                            "'");
         }
         // A seed alone is enough to shuffle, which lets the `--shuffle-seed N` that a report
         // names be repeated without adding --shuffle. With --shuffle alone, `shuffle_seed` stays
         // unset.
         o.shuffle = true;
       },
       "Execution"},
      {"--nocapture", "", "",
       "show what tests write to standard output and error as they write it, instead of only "
       "for failed tests",
       [&o](std::string_view) { o.capture = false; }, "Execution"},
      {"--list", "", "",
       "list the selected tests and run nothing: one name per line, or with --format json a "
       "JSON array of objects with name, kind, ignored, file, line, column, end_line and "
       "end_column",
       flag(o.list), "Reporting"},
      {"--format", "", "pretty|terse|json|gtest",
       "pretty (default): a line per test, then failures and a summary; terse: one character "
       "per test (. passed, F failed, i ignored, I interrupted); json: one JSON object per line "
       "for each event: suite_started, test_started, test_finished (with outcome, message, "
       "output and duration in seconds), test_notice, suite_output (output that belongs to no "
       "test) and suite_finished (with the counts); gtest: GoogleTest's console lines, and "
       "with --list its listing (the default when a --gtest_ flag is given)",
       [&o](std::string_view text) { o.format = parse_choice("--format", text, kFormatChoices); },
       "Reporting"},
      {"--color", "", "auto|always|never",
       "colour the report (auto: when standard output is a terminal, NO_COLOR is unset or "
       "empty and TERM is not dumb)",
       [&o](std::string_view text) { o.color = parse_choice("--color", text, kColorChoices); },
       "Reporting"},
      {"--status", "", "auto|always|never",
       "with --format pretty, keep a line below the report while tests run: how many are done "
       "of how many, the failures so far, the time since the start and the tests in progress, "
       "each with how long it has taken (auto: when --color auto would colour and output is "
       "captured)",
       [&o](std::string_view text) { o.status = parse_choice("--status", text, kColorChoices); },
       "Reporting"},
      {"--skipped-exit-code", "", "CODE",
       "exit with CODE when no test failed and every test that ran skipped itself, as CTest's "
       "SKIP_RETURN_CODE wants of a test run alone (harness_discover_tests passes it)",
       [&o](std::string_view code) { o.skipped_exit_code = parse_skipped_exit_code(code); },
       "Reporting"},
      {"--report-slowest", "", "N",
       "list the N slowest tests, with their durations, before the summary (default: 0, none)",
       [&o](std::string_view n) {
         o.report_slowest = parse_count(n, "--report-slowest", 0, kMaxCount);
       },
       "Reporting"},
      {"--slow-notice", "", "SECONDS",
       "give a notice on a test that has not finished after SECONDS (default: 60; 0: never)",
       [&o](std::string_view n) { o.slow_notice = parse_count(n, "--slow-notice", 0, kMaxCount); },
       "Reporting"},
      {"--junit", "", "PATH", "also write the results to PATH as JUnit XML",
       [&o](std::string_view path) {
         // An empty `junit_path` stands for no report, so `--junit=` would otherwise drop the file
         // without a word, and with it a path that came from XML_OUTPUT_FILE.
         if (path.empty()) throw UsageError("option --junit needs a file path");
         o.junit_path = path;
       },
       "Reporting"},
      {"--help", "-h", "", "show this text", flag(o.help), "Reporting"},
  };
}

// Gives back a complete Options or throws UsageError, also for a suite option that clashes with
// the harness's. The table and its references to the local `options` end with this function; only
// the filled value leaves it.
Options parse_options(std::span<const std::string> args, const EnvironmentLookup& environment,
                      std::span<const SuiteOption> suite) {
  Options options;
  from_environment(options, environment);
  // Must come before the table is parsed: `own`, the arguments it returns, is what the table is
  // applied to, and an option there then replaces what this call stored in the same field.
  const std::vector<std::string> own = take_gtest_flags(args, options);
  const std::vector<text::Option> table = with_suite_options(option_table(options), suite);
  std::vector<std::string> filters;
  try {
    text::parse_arguments(own, table,
                          [&](std::string_view filter) { filters.emplace_back(filter); });
  } catch (const text::OptionError& error) {
    // Rethrown under the type that the value checks above use, so that a caller has one exception
    // to catch for a malformed command line.
    throw UsageError(error.what());
  }
  // A filter from the environment stands in for those the command line does not give.
  if (filters.empty()) {
    // Read here and not in from_environment, because it counts only once the command line is known
    // to hold no filter. The value becomes one filter as a whole; it is not split.
    if (std::string only = value_of(environment, "TESTBRIDGE_TEST_ONLY"); !only.empty()) {
      filters.push_back(std::move(only));
    }
  }
  options.filters = std::move(filters);
  // Checked after all sources have been applied, so --retries and --isolate may come in either
  // order and HARNESS_ISOLATE=1 satisfies it too. An explicit `--retries 0` asks for nothing and
  // passes without isolation.
  if (options.retries != 0 && !options.isolate) {
    throw UsageError("--retries needs --isolate (or HARNESS_ISOLATE=1)");
  }
  return options;
}

// An explicit choice settles the matter without a look at the terminal or the environment, so
// "always" colours a redirected report as well. For "auto", any value of NO_COLOR that is not
// empty turns colour off, even "0", while an unset TERM does not.
bool wants_color(ColorChoice choice, bool terminal, const EnvironmentLookup& environment) {
  if (choice != ColorChoice::automatic) return choice == ColorChoice::always;
  return terminal && value_of(environment, "NO_COLOR").empty() &&
         value_of(environment, "TERM") != "dumb";
}

bool wants_live_status(const Options& options, bool terminal,
                       const EnvironmentLookup& environment) {
  // The automatic case asks what --color auto would give, not what `options.color` says: --color
  // never does not remove the status line, and --color always does not bring it to a file. Capture
  // is required because tests that write directly to the output would break up a line that is kept
  // in place. An explicit "always" skips that condition.
  if (options.status != ColorChoice::automatic) return options.status == ColorChoice::always;
  return options.capture && wants_color(ColorChoice::automatic, terminal, environment);
}

// Takes the same path through option_table and with_suite_options as parsing does, so --help lists
// the options the parser accepts. It can therefore throw UsageError as well, when a suite option
// has a name that is taken or does not start with --.
std::string usage(std::string_view program, std::span<const SuiteOption> suite) {
  // Exists only because the table's setters need an object to refer to; nothing is read from it.
  Options unused;
  return "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\n" +
         std::string(kIntroduction) +
         text::format_option_help(with_suite_options(option_table(unused), suite), kOptionLayout) +
         std::string(kBehaviour) + text::format_help_rows(kVariables, kVariableLayout) +
         "\nExamples:\n" + examples(program);
}

}  // namespace harness
