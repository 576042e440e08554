// Suites, tags, tables and fixtures seen from outside: vocabulary_suite runs as a child, and its
// listing, selection, reports and what its fixtures did are read back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"

namespace {

// Runs the vocabulary suite as a child process with chosen arguments and environment, then
// compares its exit status, console text, JSON, JUnit file and fixture logs with what the suite's
// source leads one to expect. run_suite starts the child, listed wraps it for --list, and
// FixtureRun wraps it with a log directory that is read back once the child has ended. Lines and
// columns are looked up in the suite's source, so moving code there breaks nothing, but names,
// messages and counts are written out here and must change with the suite. The last part runs the
// same suite through ctest.
constexpr std::optional<std::int32_t> kPassed{0};
// A run with a failed test ends with this status, and so does one refused for its arguments. Both
// constants are optionals so that they compare directly with exit_code and a case table can hold
// them.
constexpr std::optional<std::int32_t> kFailed{101};
// Relative to HARNESS_SOURCE_ROOT when the file is read, and spelled the way reports print it
// after "at" and in the "file" field.
constexpr std::string_view kSuiteSource = "tests/unit/harness/vocabulary_suite.cpp";

using Env = std::vector<std::pair<std::string, std::string>>;

// The two preset variables come first and the caller's pairs are appended after them. A status
// other than zero is no error here: callers compare exit_code themselves, since many of them
// expect a failure.
platform::ProcessResult run_suite(std::vector<std::string> args, const Env& env = {}) {
  platform::ProcessSpec spec{platform::path_from_utf8(HARNESS_VOCABULARY_SUITE),
                             std::move(args),
                             {{"HARNESS_TEST_THREADS", ""}, {"NO_COLOR", ""}}};
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  auto result =
      harness::step("run the vocabulary suite", [&] { return platform::run_captured_whole(spec); });
  // Carriage returns go so that expected texts can be written with plain \n where the child's
  // stdout ends lines with \r\n. stderr_bytes is left as it came.
  std::erase(result.stdout_bytes, '\r');
  return result;
}

// Takes the arguments by value because it puts --list in front of them. A selection that matches
// nothing must still exit with 0: the cases that expect "" rely on it.
std::string listed(std::vector<std::string> args) {
  args.insert(args.begin(), "--list");
  const auto result = run_suite(std::move(args));
  harness::require_eq(result.exit_code, kPassed, "status of --list");
  return result.stdout_bytes;
}

// The 1-based line and column of the first place in the suite's source that holds `text`.
std::pair<unsigned, unsigned> place_in_suite(std::string_view text) {
  // The source is read at run time, so the binary must run where the source tree still is, and the
  // tree must match the built suite.
  std::istringstream lines(test_support::read_file(platform::path_from_utf8(HARNESS_SOURCE_ROOT) /
                                                   platform::path_from_utf8(kSuiteSource)));
  // The loop's increment counts a line only after it was searched, so a hit on the first line
  // gives 1.
  unsigned number = 1;
  for (std::string line; std::getline(lines, line); ++number) {
    // find counts bytes from 0, hence the + 1. The first hit wins, so the text must not occur
    // earlier in the file, comments included.
    if (const auto at = line.find(text); at != std::string::npos) {
      return {number, static_cast<unsigned>(at + 1)};
    }
  }
  // Fails the calling test instead of returning a made-up place, which would only show up later as
  // a confusing mismatch.
  harness::fail("the suite has no line holding " + harness::describe(text));
}

// `listed` is the whole output of --list, one name a line in sorted order, so a test too many
// fails a case just as a missing one does.
struct SelectionCase {
  const char* name;
  std::vector<std::string> args;
  const char* listed;
};

// A plain filter matches part of a name, while one with * or ? must match the whole name:
// "accepts" finds two tests, "accepts*" none. A trailing "::" or "/" selects a suite or a table's
// rows, even with --exact, and keeps parsing_more and parse_number_going_on out. Repeated tags add
// up, but a tag and a filter must both hold: "fast" with "refuses" leaves nothing. Rows come out
// sorted, so the accented name stands before "plain" although the table has it second.
const SelectionCase kSelectionCases[] = {
    {"a suite", {"parsing::"}, "parsing::accepts_digits\nparsing::refuses_signs\n"},
    {"a suite, exact",
     {"--exact", "parsing::"},
     "parsing::accepts_digits\nparsing::refuses_signs\n"},
    {"a star",
     {"parsing*"},
     "parsing::accepts_digits\nparsing::refuses_signs\nparsing_more::accepts_zero\n"},
    {"a star inside", {"*::accepts_*"}, "parsing::accepts_digits\nparsing_more::accepts_zero\n"},
    {"a question mark for a UTF-8 character", {"parse_number/na?ve"}, "parse_number/na\u00efve\n"},
    {"a star matches whole names", {"accepts*"}, ""},
    {"substrings as before", {"accepts"}, "parsing::accepts_digits\nparsing_more::accepts_zero\n"},
    {"one row, exact", {"--exact", "parse_number/plain"}, "parse_number/plain\n"},
    {"a test's rows",
     {"parse_number/"},
     "parse_number/na\u00efve\nparse_number/plain\nparse_number/refuses_letters\n"},
    {"skip with a pattern",
     {"--skip", "pars*", "--skip", "fixtures::", "--skip", "skipping::", "--skip", "recorded::"},
     "tagged_slow\nuntagged\n"},
    {"a tag", {"--tag", "slow"}, "tagged_slow\n"},
    {"a test's second tag", {"--tag", "fs"}, "tagged_slow\n"},
    {"any of two tags",
     {"--tag", "fast", "--tag", "slow"},
     "parsing::accepts_digits\ntagged_slow\n"},
    {"a table's tag on every row",
     {"--tag", "table", "--skip", "plain"},
     "parse_number/na\u00efve\nparse_number/refuses_letters\n"},
    {"a tag and a filter", {"--tag", "fast", "refuses"}, ""},
    {"skip a tag",
     {"--skip-tag", "table", "--skip-tag", "fast", "--skip", "*::*", "--skip", "*_going_on/*"},
     "tagged_slow\nuntagged\n"},
    {"no such tag", {"--tag", "slo"}, ""},
};

}  // namespace

HARNESS_TEST(filters_select_by_pattern_suite_and_tag) {
  for (const SelectionCase& c : kSelectionCases) {
    // The case's name is the label of the check, so a failure tells which selection went wrong.
    harness::require_eq(listed(c.args), std::string(c.listed), c.name);
  }
}

HARNESS_TEST(listing_gives_each_row_its_own_place_and_tags_only_where_there_are_some) {
  // --exact applies to both names. The listing is sorted, so the row is element 0 and "untagged"
  // element 1.
  const auto tests = nlohmann::json::parse(
      listed({"--format", "json", "--exact", "parse_number/refuses_letters", "untagged"}));
  harness::require_eq(tests.size(), std::size_t{2}, "listed tests");
  // The opening brace is part of the search text because the suite's header comment also mentions
  // "refuses_letters" in quotes, and that place comes first.
  const auto [line, column] = place_in_suite("{\"refuses_letters\"");
  // The expected span is the quoted name without the brace, its end exclusive. With the brace in
  // column 5, the name starts at 6; its 15 letters and two quotes are 17 characters, so it ends at
  // 23, which is column + 18.
  const auto want = nlohmann::json::parse(R"([{"name": "parse_number/refuses_letters",
      "kind": "unit", "ignored": false, "file": "tests/unit/harness/vocabulary_suite.cpp",
      "line": )" + std::to_string(line) + R"(, "column": )" +
                                          std::to_string(column + 1) + R"(, "end_line": )" +
                                          std::to_string(line) + R"(, "end_column": )" +
                                          std::to_string(column + 18) + R"(, "tags": ["table"]}])");
  // Comparing the dumps also catches a field too many. The order of fields does not matter, since
  // nlohmann::json keeps an object's keys sorted.
  harness::require_eq(tests.at(0).dump(), want.at(0).dump(), "the row");
  harness::require(!tests.at(1).contains("tags"), "an untagged test lists no tags");

  const auto suite_test =
      nlohmann::json::parse(listed({"--format", "json", "--exact", "parsing::accepts_digits"}));
  // Here the place found is that of the macro, and "HARNESS_TEST(" is 13 characters long: a macro
  // in column 3 puts the name in column 16.
  const auto [test_line, test_column] = place_in_suite("HARNESS_TEST(accepts_digits");
  harness::require_eq(suite_test.at(0).at("line").get<unsigned>(), test_line, "suite test line");
  harness::require_eq(suite_test.at(0).at("column").get<unsigned>(), test_column + 13,
                      "suite test column: where its name stands");
  harness::require_eq(suite_test.at(0).at("tags").dump(), std::string(R"(["fast"])"), "its tags");
}

HARNESS_TEST(a_failing_row_fails_alone_with_its_values) {
  // The slash keeps the rows of parse_number_going_on out, which would change the counts in the
  // summary below.
  const auto result = run_suite({"parse_number/"});
  harness::require_eq(result.exit_code, kFailed, "status");
  harness::require_contains(result.stdout_bytes, "test parse_number/plain ... ok\n", "a good row");
  harness::require_contains(result.stdout_bytes, "test parse_number/refuses_letters ... FAILED\n",
                            "the bad row");
  // Two table tests in the suite use this label. The first place belongs to parse_number, the test
  // that runs here, so that order in the suite matters.
  const auto [line, column] = place_in_suite("\"parsed value\"");
  // "x1" does not start with a digit, so the suite's parser returns -1, while the row expects 1 in
  // order to fail. The row's values stand between the assertion and its place.
  harness::require_contains(result.stdout_bytes,
                            "---- parse_number/refuses_letters ----\n"
                            "assertion `left == right` failed: parsed value\n"
                            "  left: -1\n"
                            " right: 1\n"
                            "row: {\"refuses_letters\", \"x1\", 1}\n"
                            "at tests/unit/harness/vocabulary_suite.cpp:" +
                                std::to_string(line) + "\n",
                            "the failure names the row's values");
  harness::require_contains(result.stdout_bytes, "2 passed; 1 failed;", "summary");
  // The failure belongs to the row and not to the table: without the bad row in the selection, the
  // status is 0.
  harness::require_eq(run_suite({"--exact", "parse_number/plain"}).exit_code, kPassed,
                      "the good row alone");

  // Checks that go on: the row follows the last of the row's failures, and only that one.
  const auto going_on = run_suite({"--exact", "parse_number_going_on/refuses_letters"});
  // For "x1" the sign check compares true (-1 < 0) with false (1 < 0) and fails first, then the
  // value check fails as well.
  const auto [sign_line, sign_column] = place_in_suite("\"sign\"");
  // The text starts in the middle of the first failure on purpose: " right: false" directly
  // followed by "at" proves that no row line stands there, and the second failure then has one.
  harness::require_contains(
      going_on.stdout_bytes,
      " right: false\nat tests/unit/harness/vocabulary_suite.cpp:" + std::to_string(sign_line) +
          "\nassertion `left == right` failed: parsed value\n  left: -1\n"
          " right: 1\nrow: {\"refuses_letters\", \"x1\", 1}\nat ",
      "the recorded failures");
}

HARNESS_TEST(a_failing_row_is_retried_on_its_own) {
  // One retry allows two attempts. The good rows are selected too, so that a retry of the whole
  // table would not go unnoticed.
  const auto result =
      run_suite({"--isolate", "--retries", "1", "--format", "json", "parse_number/"});
  harness::require_eq(result.exit_code, kFailed, "status");
  std::istringstream lines(result.stdout_bytes);
  std::vector<std::string> retried;
  for (std::string line; std::getline(lines, line);) {
    // With --format json, stdout holds one JSON object a line; anything else there makes parse
    // throw and fails the test.
    const auto event = nlohmann::json::parse(line);
    // value() supplies "" where a field is absent, so events of other kinds are passed over
    // instead of throwing.
    if (event.value("event", "") == "test_finished" && event.value("outcome", "") == "failed") {
      retried.push_back(event.at("name").get<std::string>() + " on attempt " +
                        std::to_string(event.value("attempt", 0)));
    }
  }
  // Exactly one failed result is expected: the first attempt must not be reported as a failed
  // test_finished event of its own. The check also has to come before front(), which needs a
  // non-empty vector.
  harness::require_eq(retried.size(), std::size_t{1}, "failed tests: " + result.stdout_bytes);
  harness::require_eq(retried.front(), std::string("parse_number/refuses_letters on attempt 2"),
                      "the row failed, once retried");
}

namespace {

// A run of the suite's fixture tests, and the log their fixtures wrote.
struct FixtureRun {
  // The suite writes one file per process here. A second run through the same object would add its
  // files to the first one's and upset the count in events(), so tests that run the suite twice
  // make a second FixtureRun.
  platform::TempDir directory{"vorn-fixture-log-"};

  // Runs the suite with `args`, its fixtures failing at `fail` ("" nowhere); returns the run.
  platform::ProcessResult run(std::vector<std::string> args, const std::string& fail = "") const {
    // An empty `fail` equals none of the points the suite's fixtures compare it with, so nothing
    // fails or skips.
    return run_suite(std::move(args),
                     {{"HARNESS_FIXTURE_LOG", platform::path_to_utf8(directory.path())},
                      {"HARNESS_FIXTURE_FAIL", fail}});
  }

  // The events of each process, in order, by process id.
  std::map<std::string, std::vector<std::string>> events_by_process() const {
    std::map<std::string, std::vector<std::string>> events;
    for (const auto& log : std::filesystem::directory_iterator(directory.path())) {
      std::istringstream lines(test_support::read_file(log.path()));
      // The file's name is the process id, so the map is ordered by the id as text. Within a file
      // the lines stand in the order they were appended.
      auto& process = events[platform::path_to_utf8(log.path().filename())];
      for (std::string line; std::getline(lines, line);) process.push_back(line);
    }
    return events;
  }

  // The events of the one process that ran tests.
  std::vector<std::string> events() const {
    const auto by_process = events_by_process();
    // Must come before begin() is dereferenced: a run that logged nothing gives an empty map. It
    // also refuses a run spread over several processes, whose events have no common order.
    harness::require_eq(by_process.size(), std::size_t{1}, "processes that logged");
    return by_process.begin()->second;
  }
};

// Ends each line with a newline, so a log compares with one literal and a mismatch prints the
// whole sequence. No lines give "".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

HARNESS_FIXTURE_TEST(each_test_gets_a_fresh_fixture_torn_down_also_when_it_fails,
                     FixtureRun& fixtures) {
  // "fresh_first" is a point inside the test's body, not in setup or teardown. One thread makes
  // the order of the log predictable.
  const auto result = fixtures.run({"--test-threads", "1", "fixtures::fresh_"}, "fresh_first");
  harness::require_eq(result.exit_code, kFailed, "status");
  harness::require_contains(result.stdout_bytes,
                            "---- fixtures::fresh_first ----\ncannot finish fresh_first\n",
                            "the body's failure");
  // The numbers count instances within the child: 1 and then 2 show that the second test got a new
  // fixture, and the teardown after fresh_first shows that its failure did not skip the cleanup.
  harness::require_eq(joined(fixtures.events()),
                      std::string("setup fresh\nfresh_first on fresh 1\nteardown fresh\n"
                                  "setup fresh\nfresh_second on fresh 2\nteardown fresh\n"),
                      "what the fixtures did");
}

HARNESS_FIXTURE_TEST(a_shared_fixture_is_set_up_before_the_first_and_torn_down_after_the_last,
                     FixtureRun& fixtures) {
  // With three threads the tests may log in any order, so below only the first and last events are
  // checked by position and the ones between by content.
  const auto result = fixtures.run({"--test-threads", "3", "fixtures::shared_"});
  harness::require_eq(result.exit_code, kPassed, "status: " + result.stdout_bytes);
  const std::vector<std::string> events = fixtures.events();
  // One setup, three tests and one teardown. Checking the size first also makes front() and back()
  // valid.
  harness::require_eq(events.size(), std::size_t{5}, "events: " + joined(events));
  harness::require_eq(events.front(), std::string("setup shared"), "first");
  harness::require_eq(events.back(), std::string("teardown shared"), "last");
  for (const char* test : {"shared_first", "shared_second", "shared_third"}) {
    // The trailing 1 is the instance number; a second instance would log 2 and leave the count at
    // 0.
    harness::require(std::ranges::count(events, std::string(test) + " on shared 1") == 1,
                     std::string(test) + " ran once on the one instance: " + joined(events));
  }
  // A test selected alone has the fixture to itself.
  const FixtureRun alone;
  alone.run({"--exact", "fixtures::shared_second"});
  harness::require_eq(joined(alone.events()),
                      std::string("setup shared\nshared_second on shared 1\nteardown shared\n"),
                      "one test alone");
}

HARNESS_FIXTURE_TEST(an_isolated_run_sets_a_shared_fixture_up_in_each_process,
                     FixtureRun& fixtures) {
  const auto result = fixtures.run({"--isolate", "--test-threads", "3", "fixtures::shared_"});
  harness::require_eq(result.exit_code, kPassed, "status: " + result.stdout_bytes);
  // A process gets a file only when a fixture in it logs something, so one that merely starts the
  // others does not count: three tests give three files.
  const auto by_process = fixtures.events_by_process();
  harness::require_eq(by_process.size(), std::size_t{3}, "processes");
  for (const auto& [process, events] : by_process) {
    // Setup, one test and teardown. The test's own line is not checked, because which process ran
    // which test cannot be told from the id.
    harness::require_eq(events.size(), std::size_t{3}, "events of process " + process);
    harness::require_eq(events.front(), std::string("setup shared"), "first in " + process);
    harness::require_eq(events.back(), std::string("teardown shared"), "last in " + process);
  }
}

// `fail` is the point handed to the suite's fixtures, and `events` the complete log expected. The
// size of `failed` is compared with the summary too, so it must name all the tests that fail.
struct FixtureFailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* fail;
  std::vector<std::pair<std::string, std::string>> failed;  ///< test, start of its message
  const char* events;
};

// Setup throws a std::runtime_error, whose message ends the line; teardown calls harness::fail,
// whose message is followed by "at" and a place. A setup that throws logs no teardown, because C++
// does not destroy an object whose constructor failed. The shared setup is logged once yet fails
// three tests, while a failed shared teardown is charged to the last test, which is shared_third
// on one thread.
const FixtureFailureCase kFixtureFailureCases[] = {
    {"fresh setup",
     {"--test-threads", "1", "fixtures::fresh_"},
     "fresh setup",
     {{"fixtures::fresh_first", "fixture setup failed: no room for fresh setup\n"},
      {"fixtures::fresh_second", "fixture setup failed: no room for fresh setup\n"}},
     "setup fresh\nsetup fresh\n"},
    {"fresh teardown",
     {"--test-threads", "1", "fixtures::fresh_"},
     "fresh teardown",
     {{"fixtures::fresh_first", "fixture teardown failed: cannot finish fresh teardown\nat "},
      {"fixtures::fresh_second", "fixture teardown failed: cannot finish fresh teardown\nat "}},
     "setup fresh\nfresh_first on fresh 1\nteardown fresh\n"
     "setup fresh\nfresh_second on fresh 2\nteardown fresh\n"},
    {"shared setup, tried once for all its tests",
     {"--test-threads", "3", "fixtures::shared_"},
     "shared setup",
     {{"fixtures::shared_first", "fixture setup failed: no room for shared setup\n"},
      {"fixtures::shared_second", "fixture setup failed: no room for shared setup\n"},
      {"fixtures::shared_third", "fixture setup failed: no room for shared setup\n"}},
     "setup shared\n"},
    {"shared teardown, on the last test",
     {"--test-threads", "1", "fixtures::shared_"},
     "shared teardown",
     {{"fixtures::shared_third", "fixture teardown failed: cannot finish shared teardown\nat "}},
     "setup shared\nshared_first on shared 1\nshared_second on shared 1\n"
     "shared_third on shared 1\nteardown shared\n"},
};

HARNESS_TEST(a_failure_in_setup_or_teardown_fails_the_tests_it_affects_as_such) {
  for (const FixtureFailureCase& c : kFixtureFailureCases) {
    // Made inside the loop so that each case starts with an empty log directory.
    FixtureRun fixtures;
    const auto result = fixtures.run(c.args, c.fail);
    harness::require_eq(result.exit_code, kFailed, c.name);
    for (const auto& [test, message] : c.failed) {
      harness::require_contains(result.stdout_bytes, "---- " + test + " ----\n" + message,
                                std::string(c.name) + ": " + test);
    }
    // Catches failures beyond the listed ones, such as a shared teardown charged to more than one
    // test.
    harness::require_contains(result.stdout_bytes, std::to_string(c.failed.size()) + " failed;",
                              c.name);
    harness::require_eq(joined(fixtures.events()), std::string(c.events), c.name);
  }
}

namespace {

// `status` is the exit status of the whole run, not of one test.
struct SkipStatusCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::int32_t> status;
};

// The chosen skip status applies only when nothing passed and nothing failed. "skipping::skips"
// selects the two tests that skip and gives 77; "skipping::" adds `runs`, which passes, and gives
// 0; a failing row beside the skip gives 101. In fails_then_skips the recorded check outweighs the
// later skip.
const SkipStatusCase kSkipStatusCases[] = {
    {"only skipped", {"--exact", "skipping::skips_itself"}, kPassed},
    {"only skipped, with a skip status", {"--skipped-exit-code", "77", "skipping::skips"}, 77},
    {"isolated, with a skip status",
     {"--isolate", "--skipped-exit-code", "77", "--exact", "skipping::skips_itself"},
     77},
    {"one passed beside", {"--skipped-exit-code", "77", "skipping::"}, kPassed},
    {"a check failed before the skip", {"--exact", "recorded::fails_then_skips"}, kFailed},
    {"one failed beside",
     {"--skipped-exit-code", "77", "skipping::skips_itself", "parse_number/refuses_letters"},
     kFailed},
};

}  // namespace

HARNESS_TEST(a_skipped_test_is_neither_passed_nor_failed_in_the_exit_status) {
  for (const SkipStatusCase& c : kSkipStatusCases) {
    harness::require_eq(run_suite(c.args).exit_code, c.status, c.name);
  }
  // 101 is taken by failed runs, so as a skip status it would be ambiguous. The refusal itself
  // exits with 101, which is why the message on stderr is checked as well.
  const auto refused = run_suite({"--skipped-exit-code", "101"});
  harness::require_eq(refused.exit_code, kFailed, "a skip status that reads as failed");
  harness::require_contains(refused.stderr_bytes, "--skipped-exit-code must be", "why");
}

HARNESS_TEST(a_skipped_test_shows_as_skipped_with_its_reason_on_the_console) {
  // In one process and in isolated ones, the console must read the same.
  const std::vector<std::string> modes[] = {{"--test-threads", "1"}, {"--isolate"}};
  for (std::vector<std::string> args : modes) {
    // Copied before push_back, which may move the vector's strings and would leave a reference
    // dangling.
    const std::string mode = args.front();
    args.push_back("skipping::");
    const auto result = run_suite(args);
    harness::require_eq(result.exit_code, kPassed, mode);
    harness::require_contains(result.stdout_bytes,
                              "test skipping::skips_itself ... skipped, no second user here\n",
                              mode);
    harness::require_contains(
        result.stdout_bytes,
        "test skipping::skips_with_a_fixture ... skipped, not on this machine\n", mode);
    // The test named `runs` is the one that passed. Skipped tests have a count of their own, apart
    // from the ignored ones.
    harness::require_contains(result.stdout_bytes,
                              "test result: ok. 1 passed; 0 failed; 0 ignored; 2 skipped; ", mode);
    // skips_itself prints this before it skips; as with a passing test, the captured output stays
    // hidden.
    harness::require_lacks(result.stdout_bytes, "output before the skip", mode);
  }
  const auto terse = run_suite({"--format", "terse", "--exact", "skipping::skips_itself"});
  // The terse format prints one letter a test, and with a single test selected the "s" stands
  // alone on its line.
  harness::require_contains(terse.stdout_bytes, "\ns\n", "terse");
  // GoogleTest's own words, which tools that read that format take for a skip.
  const auto gtest = run_suite({"--gtest_filter=skipping.skips_itself"});
  // In this format a dot joins suite and test where the harness's own names have "::".
  harness::require_eq(gtest.exit_code, kPassed, "GoogleTest's format");
  harness::require_contains(gtest.stdout_bytes,
                            "Skipped\nno second user here\n[  SKIPPED ] skipping.skips_itself (",
                            "GoogleTest's format");
  harness::require_contains(
      gtest.stdout_bytes,
      "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] skipping.skips_itself\n",
      "GoogleTest's summary");
  // A tool that scans for this word would otherwise count the skip as a failure.
  harness::require_lacks(gtest.stdout_bytes, "FAILED", "GoogleTest's format");
}

// A setup that finds it cannot run here skips the tests it would have served, each once.
HARNESS_TEST(a_setup_that_skips_skips_the_tests_it_affects) {
  // `fail` is a fixture's point with " skips" appended, which makes the suite call harness::skip
  // there instead of throwing. The expected logs hold no teardown, since the setup did not finish,
  // and the shared one shows a single setup for three skipped tests.
  const struct {
    const char* fail;
    const char* reason;  // the suite's skip says "no {reason} here"
    std::vector<std::string> args;
    std::vector<std::string> skipped;
    const char* events;
  } cases[] = {
      {"fresh setup skips",
       "fresh setup",
       {"--test-threads", "1", "fixtures::fresh_"},
       {"fixtures::fresh_first", "fixtures::fresh_second"},
       "setup fresh\nsetup fresh\n"},
      {"shared setup skips",
       "shared setup",
       {"--test-threads", "3", "fixtures::shared_"},
       {"fixtures::shared_first", "fixtures::shared_second", "fixtures::shared_third"},
       "setup shared\n"},
  };
  for (const auto& c : cases) {
    const FixtureRun fixtures;
    const auto result = fixtures.run(c.args, c.fail);
    harness::require_eq(result.exit_code, kPassed,
                        std::string(c.fail) + ": " + result.stdout_bytes);
    for (const std::string& test : c.skipped) {
      harness::require_contains(
          result.stdout_bytes, "test " + test + " ... skipped, no " + c.reason + " here\n", c.fail);
    }
    // The count proves that the tests named above are the only ones skipped, and that none was
    // reported as failed instead.
    harness::require_contains(
        result.stdout_bytes,
        "0 failed; 0 ignored; " + std::to_string(c.skipped.size()) + " skipped; ", c.fail);
    harness::require_eq(joined(fixtures.events()), std::string(c.events), c.fail);
  }
}

HARNESS_FIXTURE_TEST(a_skipped_test_has_its_fixture_torn_down, FixtureRun& fixtures) {
  const auto result = fixtures.run({"--exact", "skipping::skips_with_a_fixture"});
  harness::require_eq(result.exit_code, kPassed, "status");
  // The test logs from its body before it skips, so the teardown line after it shows that leaving
  // by a skip still destroys the fixture.
  harness::require_eq(joined(fixtures.events()),
                      std::string("setup fresh\nskips_with_a_fixture on fresh 1\nteardown fresh\n"),
                      "events");
  const FixtureRun failing;
  // The test has already skipped when its teardown fails; the failure must win, or a broken
  // cleanup would pass unseen.
  const auto failed = failing.run({"--exact", "skipping::skips_with_a_fixture"}, "fresh teardown");
  harness::require_contains(failed.stdout_bytes, "test skipping::skips_with_a_fixture ... FAILED\n",
                            "a teardown that fails after a skip");
}

HARNESS_TEST(a_skipped_test_is_skipped_in_junit_and_json) {
  const platform::TempDir directory("vorn-skip-report-");
  const auto junit = directory.path() / "report.xml";
  // Both reports come from one run: JSON goes to stdout, JUnit to the file. `runs` is selected as
  // well, so that the counts of passed and skipped differ in origin.
  const auto result = run_suite({"--format", "json", "--junit", platform::path_to_utf8(junit),
                                 "--exact", "skipping::skips_itself", "skipping::runs"});
  harness::require_eq(result.exit_code, kPassed, "status");
  const std::string xml = test_support::read_file(junit);
  harness::require_contains(xml, "skipped=\"1\"", "the suite's count");
  harness::require_contains(xml, "<skipped message=\"no second user here\"/>", "the test's");

  std::istringstream lines(result.stdout_bytes);
  std::map<std::string, nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    // Events without a name get a key that ends in a space, hence "suite_finished " and
    // "suite_started " below. A later event with the same key replaces the earlier one.
    events[event.at("event").get<std::string>() + " " + event.value("name", "")] = event;
  }
  // at() throws when the key is missing, so an event that was never written fails the test here.
  const auto& skipped = events.at("test_finished skipping::skips_itself");
  harness::require_eq(skipped.at("outcome").get<std::string>(), std::string("skipped"), "outcome");
  harness::require_eq(skipped.at("message").get<std::string>(), std::string("no second user here"),
                      "reason");
  // A reader that takes the presence of this field for a failure must not find it on a skip.
  harness::require(!skipped.contains("failure_type"), "no failure type");
  const auto& summary = events.at("suite_finished ");
  harness::require_eq(summary.at("skipped").get<int>(), 1, "skipped count");
  harness::require_eq(summary.at("passed").get<int>(), 1, "passed count");
  harness::require_eq(events.at("suite_started ").at("format_version").get<int>(), 2, "version");
}

#ifdef HARNESS_VOCABULARY_CTEST_DIR
namespace {

// Puts --test-dir in front, so callers pass only what selects or lists tests. Unlike run_suite, it
// leaves the output as it came.
platform::ProcessResult run_ctest(std::vector<std::string> args) {
  args.insert(args.begin(), {"--test-dir", HARNESS_VOCABULARY_CTEST_DIR});
  const platform::ProcessSpec spec{platform::path_from_utf8(HARNESS_CTEST_COMMAND), args, {}};
  return harness::step("run ctest", [&] { return platform::run_captured_whole(spec); });
}

}  // namespace

HARNESS_TEST(ctest_shows_a_skipped_test_as_skipped_and_tags_as_labels) {
  // By default ctest succeeds when a pattern matches no test; --no-tests=error turns that into a
  // failure, so a renamed suite cannot pass this test.
  const auto result = run_ctest({"-R", "skipping::", "--no-tests=error"});
  harness::require_eq(result.exit_code, kPassed, "ctest's status: " + result.stdout_bytes);
  for (const std::string test : {"skips_itself", "skips_with_a_fixture"}) {
    std::istringstream lines(result.stdout_bytes);
    // Stays false when no line names the test, so a missing test fails in the same way as one that
    // was not skipped.
    bool skipped = false;
    for (std::string line; std::getline(lines, line);) {
      // The space after the name leaves out ctest's "Start" line, where the name ends the line,
      // and keeps the result line, which carries the outcome.
      if (line.find("vocabulary.skipping::" + test + " ") != std::string::npos) {
        skipped = line.find("Skipped") != std::string::npos;
      }
    }
    harness::require(skipped, "CTest skipped " + test + ": " + result.stdout_bytes);
  }
  // The three are the two skipping tests and `runs`; ctest does not count a skipped test as
  // failed.
  harness::require_contains(result.stdout_bytes, "tests passed, 0 tests failed out of 3",
                            "ctest's summary");

  // -L takes a regular expression, so the anchors keep out labels that merely contain "slow". -N
  // lists the tests without running them.
  const auto listed = run_ctest({"-L", "^slow$", "-N"});
  harness::require_contains(listed.stdout_bytes, "vocabulary.tagged_slow\n", "the tagged test");
  harness::require_contains(listed.stdout_bytes, "Total Tests: 1\n", "only it");
}
#endif
