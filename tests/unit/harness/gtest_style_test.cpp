// GoogleTest's command line, for the tools that speak it: its flags read in-process, then the
// sample suite run with them as such a tool runs it.

#include "gtest_style.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "options.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "selection.hpp"
#include "support/files.hpp"

namespace {

// Checks GoogleTest's flags at two levels. In-process, command lines go through parse_options and
// then settle_gtest_flags, and the resulting options, names and selections are compared. After
// that the sample suite runs as a child process, and its printed report, listings and XML files
// are read. The lookup given to parse_options finds nothing, so the outcome depends on the
// arguments alone, and the fixed program name "prog" becomes the suite of tests that have none.
harness::Options parsed(const std::vector<std::string>& args) {
  auto options =
      harness::parse_options(args, [](std::string_view) { return std::optional<std::string>{}; });
  harness::settle_gtest_flags(options, "prog");
  return options;
}

// Each item is followed by a space, the last one too: {"a", "b"} gives "a b " and an empty list
// gives "". Expected texts written by hand need that final space.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += item + " ";
  return text;
}

harness::TestDescriptor row(const char* name, bool ignored = false) {
  return {name, ignored, nullptr, "t.cpp", 7, 1, 7, 2, {}, harness::TestKind::unit, nullptr};
}

}  // namespace

HARNESS_TEST(gtest_flags_map_onto_the_harness_options) {
  struct Case {
    std::vector<std::string> args;
    bool list;
    harness::IgnoredMode ignored;
    std::string junit_path;
    harness::ColorChoice color;
    bool shuffle;
    std::optional<std::uint64_t> seed;
  };
  using harness::ColorChoice;
  using harness::IgnoredMode;
  // The three XML forms differ in who names the file: a path is taken as it is, a path ending in a
  // slash gets the program's name ("out/" becomes "out/prog.xml"), and xml alone means
  // test_detail.xml. A flag given =0 is off, and the case of a colour's value does not matter. The
  // case with --gtest_filter checks the other options only; what a filter selects is tested
  // further down.
  const Case cases[] = {
      {{"--gtest_list_tests"}, true, IgnoredMode::skip, "", ColorChoice::automatic, false, {}},
      {{"--gtest_list_tests=0"}, false, IgnoredMode::skip, "", ColorChoice::automatic, false, {}},
      {{"--gtest_filter=a.b", "--gtest_also_run_disabled_tests"},
       false,
       IgnoredMode::include,
       "",
       ColorChoice::automatic,
       false,
       {}},
      {{"--gtest_output=xml:out/r.xml"},
       false,
       IgnoredMode::skip,
       "out/r.xml",
       ColorChoice::automatic,
       false,
       {}},
      {{"--gtest_output=xml:out/"},
       false,
       IgnoredMode::skip,
       "out/prog.xml",
       ColorChoice::automatic,
       false,
       {}},
      {{"--gtest_output=xml"},
       false,
       IgnoredMode::skip,
       "test_detail.xml",
       ColorChoice::automatic,
       false,
       {}},
      {{"--gtest_color=no"}, false, IgnoredMode::skip, "", ColorChoice::never, false, {}},
      {{"--gtest_color=Yes"}, false, IgnoredMode::skip, "", ColorChoice::always, false, {}},
      {{"--gtest_shuffle", "--gtest_random_seed=9"},
       false,
       IgnoredMode::skip,
       "",
       ColorChoice::automatic,
       true,
       9u},
      // Our own options stand beside them, and GoogleTest's own machinery flags change nothing.
      {{"--gtest_brief=1", "--gtest_break_on_failure", "--test-threads", "2"},
       false,
       IgnoredMode::skip,
       "",
       ColorChoice::automatic,
       false,
       {}},
  };
  for (const Case& c : cases) {
    const std::string what = joined(c.args);
    const harness::Options options = parsed(c.args);
    // Holds for each case, even for flags that change nothing else: one GoogleTest flag is enough
    // to bring its report style.
    HARNESS_REQUIRE(options.format == harness::Format::gtest);
    harness::require_eq(options.list, c.list, what);
    HARNESS_REQUIRE(options.ignored == c.ignored);
    harness::require_eq(options.junit_path, c.junit_path, what);
    HARNESS_REQUIRE(options.color == c.color);
    harness::require_eq(options.shuffle, c.shuffle, what);
    harness::require_eq(options.shuffle_seed, c.seed, what);
  }
  const harness::Options repeated = parsed({"--gtest_repeat=3", "--gtest_fail_fast"});
  harness::require_eq(repeated.repeat, 3u, "--gtest_repeat");
  // Failing fast has no option of its own: it is a limit of one failure.
  harness::require_eq(repeated.max_failures, std::size_t{1}, "--gtest_fail_fast");
  // --format wins over the style the GoogleTest flags bring.
  HARNESS_REQUIRE(parsed({"--gtest_brief=1", "--format", "json"}).format == harness::Format::json);
  // After -- the same text is a filter, not a flag, so a test whose name looks like a flag can
  // still be chosen.
  harness::require_eq(joined(parsed({"--", "--gtest_list_tests"}).filters),
                      std::string{"--gtest_list_tests "}, "a filter after --");
}

struct RefusedFlag {
  harness::RowName name;
  std::string arg;
  std::string error;
};

const RefusedFlag kRefusedFlags[] = {
    {"unknown", "--gtest_bogus", "unknown GoogleTest flag --gtest_bogus"},
    {"filter_without_value", "--gtest_filter", "--gtest_filter needs =VALUE"},
    {"json_output", "--gtest_output=json:r.json",
     "--gtest_output takes xml or xml:PATH, got 'json:r.json'"},
    {"negative_repeat", "--gtest_repeat=-1",
     "--gtest_repeat must be a whole number of rounds from 1, got '-1'"},
    {"seed_not_a_number", "--gtest_random_seed=x", "--gtest_random_seed must be a whole number"},
};

HARNESS_TABLE_TEST(gtest_flags_that_cannot_be_honoured_are_refused, kRefusedFlags,
                   const RefusedFlag& c) {
  // The call covers both parsing and settling, so a flag may be refused in either step. The
  // message must match in full, since it is what the user gets to see.
  harness::require_throws<harness::UsageError>(
      [&] { parsed({c.arg}); },
      [&](const harness::UsageError& refused) { return refused.what() == c.error; });
}

HARNESS_TEST(gtest_names_give_the_suite_a_dot_and_disabled_before_an_ignored_name) {
  // A name without :: takes the program as its suite. Otherwise the :: becomes the dot, and the
  // slash in "dot/lead" stays. DISABLED_ goes before the test's part, not before the suite.
  harness::require_eq(harness::gtest_name(row("plain"), "prog"), std::string{"prog.plain"});
  harness::require_eq(harness::gtest_name(row("parsing::dot/lead"), "prog"),
                      std::string{"parsing.dot/lead"});
  harness::require_eq(harness::gtest_name(row("parsing::later", true), "prog"),
                      std::string{"parsing.DISABLED_later"});
  // A suite named after a program that no C++ name could be still reads as one filter pattern.
  auto options = parsed({"--gtest_list_tests"});
  // Settles the options a second time, and the new program name replaces "prog". In a filter a
  // dash begins the negatives and a dot parts suite from test, so both become underscores:
  // my-tests.v2 gives my_tests_v2.
  harness::settle_gtest_flags(options, "my-tests.v2");
  harness::require_eq(options.gtest->default_suite, std::string{"my_tests_v2"});
}

HARNESS_TEST(gtest_filter_selects_by_whole_names_and_leaves_out_the_negatives) {
  // Three of the rows have no suite, so the filters below must call them prog.alpha, prog.beta and
  // prog.DISABLED_slow.
  harness::TestDescriptor rows[] = {row("alpha"), row("beta"), row("parsing::dot"),
                                    row("parsing::sign"), row("slow", true)};
  struct Case {
    std::string filter;
    std::vector<std::string> selected;
  };
  // "prog.alph" selects nothing because a pattern must cover the whole name. Everything after the
  // dash is a negative, so "-parsing.*:prog.beta" leaves out beta as well and keeps alpha and
  // slow. The ignored row is selected like the others: whether it then runs is a separate
  // question.
  const Case cases[] = {
      {"*", {"alpha", "beta", "parsing::dot", "parsing::sign", "slow"}},
      {"prog.alpha", {"alpha"}},
      {"prog.alph", {}},
      {"parsing.*", {"parsing::dot", "parsing::sign"}},
      {"parsing.*-parsing.sign", {"parsing::dot"}},
      {"-parsing.*:prog.beta", {"alpha", "slow"}},
      {"prog.?eta:parsing.dot", {"beta", "parsing::dot"}},
      {"prog.DISABLED_*", {"slow"}},
  };
  for (const Case& c : cases) {
    const auto selection = harness::select_tests(rows, parsed({"--gtest_filter=" + c.filter}));
    std::vector<std::string> names;
    // The jobs carry the harness's own names, so the expected lists say parsing::dot where the
    // filter says parsing.dot.
    for (const auto& job : selection.jobs) names.emplace_back(job.test->name);
    harness::require_eq(joined(names), joined(c.selected), c.filter);
  }
}

namespace {

platform::ProcessResult run_sample(std::vector<std::string> args) {
  // Both variables are set for the child, so that values in the environment of the test run do not
  // reach it and alter its threads or colours.
  platform::ProcessSpec spec{platform::path_from_utf8(HARNESS_SAMPLE_SUITE),
                             std::move(args),
                             {{"HARNESS_TEST_THREADS", ""}, {"NO_COLOR", ""}}};
  auto result =
      harness::step("run the sample suite", [&] { return platform::run_captured_whole(spec); });
  // The expected texts end their lines with \n alone, while a child on Windows may write \r\n.
  std::erase(result.stdout_bytes, '\r');
  return result;
}

// Durations vary from run to run; the lines around them do not.
std::string without_durations(const std::string& text) {
  // The group keeps the word total where there is one: "(12 ms)" becomes "(N ms)" and "(34 ms
  // total)" becomes "(N ms total)".
  return std::regex_replace(text, std::regex(R"(\(\d+ ms( total)?\))"), "(N ms$1)");
}

}  // namespace

HARNESS_TEST(a_run_with_gtest_flags_prints_gtests_lines_and_fails_as_a_run_does) {
  // The third pattern matches an ignored test. It is not run, which is why the report speaks of 2
  // tests and then of 1 disabled test. A single thread keeps the lines of the two tests in order.
  const auto result = run_sample({"--gtest_filter=*.passes:*.returns_failed_outcome:*ignored*",
                                  "--gtest_color=no", "--test-threads", "1"});
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{101}, "exit status");
  // The whole report is compared, including the line in sample_suite.cpp where the failing test
  // stands. Adding or removing lines above that test changes the number expected here.
  harness::require_eq(without_durations(result.stdout_bytes),
                      std::string{"[==========] Running 2 tests from 1 test suite.\n"
                                  "[ RUN      ] harness_sample_suite.passes\n"
                                  "[       OK ] harness_sample_suite.passes (N ms)\n"
                                  "[ RUN      ] harness_sample_suite.returns_failed_outcome\n"
                                  "tests/unit/harness/sample_suite.cpp:111: Failure\n"
                                  "outcome says no\n"
                                  "[  FAILED  ] harness_sample_suite.returns_failed_outcome "
                                  "(N ms)\n"
                                  "[==========] 2 tests from 1 test suite ran. (N ms total)\n"
                                  "[  PASSED  ] 1 test.\n"
                                  "[  FAILED  ] 1 test, listed below:\n"
                                  "[  FAILED  ] harness_sample_suite.returns_failed_outcome\n"
                                  "\n"
                                  " 1 FAILED TEST\n"
                                  "  YOU HAVE 1 DISABLED TEST\n"
                                  "\n"},
                      "report");
}

HARNESS_TEST(gtest_listings_name_every_test_and_where_it_stands) {
  const platform::TempDir dir("harness-gtest-");
  const auto listing = dir.path() / "listing.xml";
  // Listing and XML output are asked for together, so one run must produce both. The listing does
  // not follow the order of the patterns: passes is named first in the filter but printed last.
  const auto result =
      run_sample({"--gtest_list_tests", "--gtest_filter=*.passes:*captured*:*ignored*",
                  "--gtest_output=xml:" + platform::path_to_utf8(listing)});
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{0}, "exit status");
  harness::require_eq(result.stdout_bytes,
                      std::string{"harness_sample_suite.\n"
                                  "  captured_and_passes\n"
                                  "  DISABLED_ignored_with_reason\n"
                                  "  passes\n"},
                      "listing");
  // The count of 3 includes the ignored test. Only this opening part of the file is checked.
  harness::require_contains(
      test_support::read_file(listing),
      "<testsuite name=\"harness_sample_suite\" tests=\"3\">\n"
      "    <testcase name=\"captured_and_passes\" file=\"tests/unit/harness/sample_suite.cpp\"",
      "XML listing");
}

HARNESS_TEST(gtest_output_to_a_directory_writes_the_programs_report_there) {
  const platform::TempDir dir("harness-gtest-");
  const auto result =
      run_sample({"--gtest_filter=*.passes",
                  "--gtest_output=xml:" + platform::path_to_utf8(dir.path()) + "/"});
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{0}, "exit status");
  // The file takes its name from the program, which the caller never passed: here
  // harness_sample_suite.xml.
  harness::require_contains(test_support::read_file(dir.path() / "harness_sample_suite.xml"),
                            "<testcase name=\"passes\" classname=\"harness_sample_suite\"",
                            "JUnit report in the directory");
}
