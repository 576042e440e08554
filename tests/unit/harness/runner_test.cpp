// The runner seen from outside: the sample suite runs as a child process, and its report,
// exit status and files are read back.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/describe.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Optional because the exit code it is compared with may be missing: a child that ended without
// one equals neither constant.
constexpr std::optional<std::int32_t> kPassed{0};
constexpr std::optional<std::int32_t> kFailed{101};

// Windows writes "\r\n" for each "\n" on standard streams; the checks compare lines.
std::string without_carriage_returns(std::string text) {
  // Removes each carriage return, not just those before a newline, so what the live status writes
  // loses its own as well.
  std::erase(text, '\r');
  return text;
}

platform::ProcessResult run_program(const std::filesystem::path& program,
                                    std::vector<std::string> args, const Env& env = {}) {
  // The caller's settings must not leak into what the child is told.
  platform::ProcessSpec spec{
      program, std::move(args), {{"HARNESS_TEST_THREADS", ""}, {"NO_COLOR", ""}}};
  // The caller's entries come after the two blanked variables, so a test that sets
  // HARNESS_TEST_THREADS or NO_COLOR itself has the last word.
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  auto result = harness::step("run " + platform::path_to_utf8(program),
                              [&] { return platform::run_captured_whole(spec); });
  result.stdout_bytes = without_carriage_returns(std::move(result.stdout_bytes));
  result.stderr_bytes = without_carriage_returns(std::move(result.stderr_bytes));
  return result;
}

// The suite's path is a macro set by the build, so the sample has to be built before this test
// runs.
platform::ProcessResult run_sample(std::vector<std::string> args, const Env& env = {}) {
  return run_program(platform::path_from_utf8(HARNESS_SAMPLE_SUITE), std::move(args), env);
}

// The "test NAME ... STATUS" lines of a report, in the order they were written.
std::vector<std::pair<std::string, std::string>> reported(const std::string& report) {
  std::vector<std::pair<std::string, std::string>> tests;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // For "test passes ... ok" the mark is found at 11, which gives the name "passes" and the
    // status "ok". Lines such as "test NAME has been running" have no such mark and are passed
    // over. The status is the whole rest, as in "ignored, waits for a fix".
    const auto dots = line.find(" ... ");
    if (line.starts_with("test ") && dots != std::string::npos) {
      tests.emplace_back(line.substr(5, dots - 5), line.substr(dots + 5));
    }
  }
  return tests;
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>>& tests) {
  std::vector<std::string> names;
  for (const auto& test : tests) names.push_back(test.first);
  return names;
}

// A newline at the end of the text adds no empty line, while empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs the sample without the rendezvous pair, which passes only when both run side by side.
platform::ProcessResult run_sample_alone(std::vector<std::string> args, const Env& env = {}) {
  // The skip matches by part of a name and so takes out both tests of the pair. Under --exact it
  // would have to be a whole name, so callers of this helper do not pass that option.
  args.insert(args.end(), {"--skip", "rendezvous"});
  return run_sample(std::move(args), env);
}

using harness::require_contains;
using harness::require_lacks;
using test_support::read_file;

// "FILE:LINE" of the first line of the sample's source that holds `text`.
std::string sample_place_of(std::string_view text) {
  // Written as the reports print it, relative to the project root, so the same text serves to open
  // the file and to be compared. Looking the line up lets the sample change without its numbers
  // being copied here.
  const std::string file = "tests/unit/harness/sample_suite.cpp";
  const auto lines = lines_of(
      read_file(platform::path_from_utf8(HARNESS_SOURCE_ROOT) / platform::path_from_utf8(file)));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return file + ":" + std::to_string(i + 1);
  }
  // Ends the test, so nothing is returned: a text that left the sample must not turn into a place
  // that matches nothing.
  harness::fail("the sample has no line holding " + harness::describe(text));
}

// Where the sample's fails_with_markup test fails.
std::string markup_failure_place() { return sample_place_of("harness::fail(\"broken <on>"); }

// Puts a comma after each item, the last one too, so expected texts written by hand end in one:
// two names give "a,b,", and an empty list gives an empty text.
template <typename T>
std::string joined(const std::vector<T>& items) {
  std::string text;
  for (const auto& item : items) text += std::string(item) + ",";
  return text;
}

// Every test of the sample and what a full run reports for it.
const std::map<std::string, std::string> kFullRun = {
    {"captured_and_passes", "ok"},
    {"expected_failure_any", "ok"},
    {"expected_failure_but_passes", "FAILED"},
    {"expected_failure_message", "ok"},
    {"expected_failure_wrong_message", "FAILED"},
    {"fails_with_markup", "FAILED"},
    {"ignored_with_reason", "ignored, waits for a fix"},
    {"passes", "ok"},
    {"rendezvous_first", "ok"},
    {"rendezvous_second", "ok"},
    {"returns_failed_outcome", "FAILED"},
    {"runs_off_main_thread", "ok"},
    {"throws_non_std", "FAILED"},
    {"throws_std", "FAILED"},
};

}  // namespace

// Two threads are needed for the rendezvous pair to pass. The order of the report is then open, so
// the checks go by name.
HARNESS_TEST(failures_do_not_stop_the_run_and_exit_101) {
  const auto result = run_sample({"--test-threads", "2"});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  const auto tests = reported(result.stdout_bytes);
  const std::map<std::string, std::string> statuses(tests.begin(), tests.end());
  // The map keeps one entry per name, so a test reported twice makes the two sizes differ.
  harness::require_eq(tests.size(), statuses.size(), "each test reported once");
  for (const auto& [name, status] : statuses) {
    harness::require(kFullRun.contains(name), "reported test is in the sample: " + name);
  }
  // The loop above finds reported tests that are not in the table; this one finds tests of the
  // table that were not reported or ended differently.
  for (const auto& [name, want] : kFullRun) {
    const auto found = statuses.find(name);
    harness::require(found != statuses.end(), "test is reported: " + name);
    harness::require_eq(found->second, want, name);
  }

  // Each failure's message stands under its name.
  const std::pair<const char*, const char*> messages[] = {
      {"expected_failure_but_passes", "test passed, but it was expected to fail"},
      {"expected_failure_wrong_message",
       "test failed, but its message does not contain the expected text\n message: "
       "\"std::runtime_error: network down\"\nexpected: \"disk\""},
      {"fails_with_markup", "broken <on> purpose & \"quoted\""},
      {"returns_failed_outcome", "outcome says no"},
      // A thrown exception is named by its type, then what it holds.
      {"throws_non_std", "int: 42"},
      {"throws_std", "std::runtime_error: std failure text"},
  };
  // The heading and the message are matched as one text, so a message standing under another
  // test's name fails the check.
  for (const auto& [name, message] : messages) {
    require_contains(result.stdout_bytes, "---- " + std::string(name) + " ----\n" + message + "\n",
                     name);
  }
  // The counts of kFullRun: 7 rows are "ok", 6 are "FAILED" and 1 is ignored, 14 in all.
  require_contains(result.stdout_bytes,
                   "test result: FAILED. 7 passed; 6 failed; 1 ignored; 0 filtered out; ",
                   "summary");

  // A failed check says where it stands, under its message, relative to the project root; a
  // failure that is no check's has no place to name.
  require_contains(result.stdout_bytes,
                   "---- fails_with_markup ----\nbroken <on> purpose & \"quoted\"\nat " +
                       markup_failure_place() + "\n",
                   "place of the failed check");
  // The empty line straight after the message is the proof that no "at FILE:LINE" line follows it.
  require_contains(result.stdout_bytes,
                   "---- throws_std ----\nstd::runtime_error: std failure text\n\n",
                   "exception without a place");
}

// The texts looked for are those the sample's tests write: one failing test writes to both
// streams, and its report has to hold them in the order of writing.
HARNESS_TEST(output_is_shown_only_for_failed_tests) {
  const auto result = run_sample({"--test-threads", "2"});
  require_contains(result.stdout_bytes,
                   "---- fails_with_markup output ----\noutput of the failing test\nerror output "
                   "of the failing test\n",
                   "failed test's output, both streams in order");
  require_lacks(result.stdout_bytes, "output of a passing test", "passing test's output");
  require_lacks(result.stdout_bytes, "the ignored test ran", "ignored test's output");
  // The failing test's error output is part of the report on standard output, so nothing may be
  // left over for standard error.
  harness::require_eq(result.stderr_bytes, std::string(), "standard error");
}

HARNESS_TEST(nocapture_shows_output_as_it_is_written) {
  const auto result = run_sample({"--test-threads", "2", "--nocapture"});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  require_contains(result.stdout_bytes, "output of a passing test\n", "passing test's output");
  require_contains(result.stdout_bytes, "output of the failing test\n", "failing test's output");
  require_contains(result.stderr_bytes, "error output of the failing test\n", "error output");
  // What was already shown as it was written must not be repeated under a heading after the run.
  require_lacks(result.stdout_bytes, "---- fails_with_markup output ----", "held-back output");
}

// A guarded run's tests run in a copy of its process where the system can copy it (POSIX, with
// one thread running), else in the program started again, whose main then runs once more.
#ifdef _WIN32
constexpr bool kCopies = false;
#else
constexpr bool kCopies = true;
#endif

// The banner is still in the buffer when the run starts. A copy of the process holds that buffer
// too and must not write it again, so it comes out once; a program started again runs its main
// again and writes a second one.
HARNESS_TEST(guarded_run_neither_repeats_output_nor_shows_the_guard_to_children) {
  struct StartCase {
    const char* name;
    Env env;
    std::size_t banners;  // how often the line main buffered before the run comes out
  };
  // With a second thread running the process cannot be copied, so that case expects two banners on
  // each system.
  const StartCase cases[] = {
      {"one thread", {}, kCopies ? 1u : 2u},
      {"a second thread", {{"HARNESS_SAMPLE_THREAD", "1"}}, 2},
  };
  for (const StartCase& c : cases) {
    Env env = c.env;
    // Added to the case's own variables, which decide whether a second thread runs.
    env.insert(env.end(), {{"HARNESS_SAMPLE_BANNER", "1"}, {"HARNESS_SAMPLE_RAW_OUTPUT", "1"}});
    const auto result = run_sample({"--exact", "captured_and_passes", "--nocapture"}, env);
    const std::string name = c.name;
    harness::require_eq(result.exit_code, kPassed, name + ": exit status");
    const auto lines = lines_of(result.stdout_bytes);
    // Counts whole lines, so a banner run together with other output would not be counted. The
    // full output goes into the message to show where a surplus banner stands.
    harness::require_eq(
        static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "banner of the suite")),
        c.banners, name + ": banners in\n" + result.stdout_bytes);
    require_contains(result.stdout_bytes, "child output\n", name + ": the test's child ran");
    require_lacks(result.stdout_bytes, "child sees HARNESS_EVENT_FILE",
                  name + ": the test's child sees no guard");
  }
}

// The listing and the run take the same selection, so the order in which one thread reports can be
// compared with the listing name by name.
HARNESS_TEST(one_thread_runs_tests_in_registry_order) {
  // The rendezvous pair can only pass side by side, so it stays out of a one-thread run.
  const auto listed = run_sample({"--list", "--skip", "rendezvous"});
  const auto result = run_sample({"--test-threads", "1", "--skip", "rendezvous"});
  const auto order = names_of(reported(result.stdout_bytes));
  harness::require_eq(joined(order), joined(lines_of(listed.stdout_bytes)), "order of the report");
  // Without this, a skip that had no effect in either run would still give two equal orders.
  harness::require_eq(joined(order).find("rendezvous"), std::string::npos, "skipped tests");

  // A test that prints runs just before the failing one on the same worker; its output must
  // not show up among the failing test's.
  require_lacks(result.stdout_bytes, "output of a passing test", "output of an earlier test");
  const auto statuses = reported(result.stdout_bytes);
  // at() throws for a name that is not in the table, which fails the test as well.
  for (const auto& [name, status] : statuses) harness::require_eq(status, kFullRun.at(name), name);
}

// The rendezvous pair serves as the measure of the thread count: it passes when two tests run side
// by side, so a passing run proves two threads.
HARNESS_TEST(environment_sets_the_thread_count_and_the_command_line_wins) {
  std::vector<std::string> args = {"--exact", "rendezvous_first", "rendezvous_second"};
  harness::require_eq(run_sample(args, {{"HARNESS_TEST_THREADS", "2"}}).exit_code, kPassed,
                      "two threads from the environment");
  args.insert(args.end(), {"--test-threads", "2"});
  // The arguments now ask for two threads and the environment for one. If the environment won, the
  // pair could not meet and the run would fail.
  harness::require_eq(run_sample(args, {{"HARNESS_TEST_THREADS", "1"}}).exit_code, kPassed,
                      "two threads from the command line over one from the environment");
}

// The filtered-out count is 14 less what was selected: "passes" is part of three names, which
// leaves 11. In the repeated skip, "expected" finds four, "any" takes one away and "message" two,
// which leaves one test and 13 filtered out.
HARNESS_TEST(filters_and_skips_select_tests) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> ran;
    std::optional<std::int32_t> status;
    const char* filtered_out;
  };
  const Case cases[] = {
      {"substring filter",
       {"passes"},
       {"captured_and_passes", "expected_failure_but_passes", "passes"},
       kFailed,
       "11"},
      {"exact filter", {"--exact", "passes"}, {"passes"}, kPassed, "13"},
      {"any of several filters",
       {"--exact", "passes", "throws_std", "nonexistent"},
       {"passes", "throws_std"},
       kFailed,
       "12"},
      {"skip", {"throws", "--skip", "non_std"}, {"throws_std"}, kFailed, "13"},
      {"repeated skip",
       {"expected", "--skip", "any", "--skip=message"},
       {"expected_failure_but_passes"},
       kFailed,
       "13"},
      {"exact skip keeps longer names",
       {"--exact", "--skip", "throws", "throws_std", "passes"},
       {"passes", "throws_std"},
       kFailed,
       "12"},
      {"ignored only", {"--ignored"}, {"ignored_with_reason"}, kPassed, "13"},
      {"include ignored",
       {"--include-ignored", "--exact", "ignored_with_reason", "passes"},
       {"ignored_with_reason", "passes"},
       kPassed,
       "12"},
      {"nothing selected, as allowed", {"no_such_test", "--allow-no-tests"}, {}, kPassed, "14"},
      {"options end at a double dash",
       {"--exact", "--", "--skip", "passes"},
       {"passes"},
       kPassed,
       "13"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    // One thread, so that the names come in a fixed order. After a double dash these two words are
    // read as names too; with --exact they match no test, and the single test of that case needs
    // no order.
    args.insert(args.end(), {"--test-threads", "1"});
    const auto result = run_sample(args);
    harness::require_eq(result.exit_code, c.status, c.name);
    harness::require_eq(joined(names_of(reported(result.stdout_bytes))), joined(c.ran), c.name);
    // The "; " before the number keeps a longer number that ends in the same digits from matching.
    require_contains(result.stdout_bytes, std::string("; ") + c.filtered_out + " filtered out;",
                     c.name);
  }
  // The table checks which test ran under --ignored; this checks that it ended as passed and was
  // not reported as ignored once more.
  const auto ran_ignored = run_sample({"--ignored"});
  require_contains(reported(ran_ignored.stdout_bytes).at(0).second, "ok", "ignored test ran");
}

HARNESS_TEST(list_names_the_selected_tests_without_running_them) {
  const auto all = run_sample({"--list"});
  harness::require_eq(all.exit_code, kPassed, "exit status");
  std::vector<std::string> names;
  // The map is sorted by name and the listing is expected in the same order, so a new test of the
  // sample may be added to the table in any place.
  for (const auto& [name, status] : kFullRun) names.push_back(name);
  harness::require_eq(joined(lines_of(all.stdout_bytes)), joined(names), "all tests");

  const auto some = run_sample({"--list", "throws", "--skip", "throws_std"});
  harness::require_eq(some.stdout_bytes, std::string("throws_non_std\n"), "filtered list");
  // A run begins with a heading that has this word, so its absence shows that listing stops before
  // the run.
  require_lacks(some.stdout_bytes, "running", "nothing runs");
}

// The positions are copied from the sample: lines added or removed above its two rows have to be
// followed here. The end column is one past the name: 5 plus the 6 letters of "passes" is 11, and
// 5 plus 19 is 24.
HARNESS_TEST(list_as_json_gives_each_tests_position) {
  const auto result =
      run_sample({"--list", "--format", "json", "--exact", "passes", "ignored_with_reason"});
  harness::require_eq(result.exit_code, kPassed, "exit status");
  const auto tests = nlohmann::json::parse(result.stdout_bytes);
  const auto want = nlohmann::json::parse(R"([
    {"name": "ignored_with_reason", "kind": "integration", "ignored": true,
     "file": "tests/unit/harness/sample_suite.cpp", "line": 107, "column": 5,
     "end_line": 107, "end_column": 24},
    {"name": "passes", "kind": "integration", "ignored": false,
     "file": "tests/unit/harness/sample_suite.cpp", "line": 108, "column": 5,
     "end_line": 108, "end_column": 11}
  ])");
  // Parsed objects keep their members sorted by name, so the two dumps compare by content and not
  // by the order of writing. The order of the tests still counts.
  harness::require_eq(tests.dump(), want.dump(), "listed tests");
}

HARNESS_TEST(junit_report_holds_every_test_with_escaped_text) {
  const platform::TempDir dir("harness-junit-");
  const auto path = dir.path() / "report.xml";
  // Longer than the new report on purpose: written over in place, the old text would still stand
  // after the new end.
  platform::replace_file(
      path, "the report of an earlier run, longer than the new one " + std::string(100000, '.'));
  // The seed is given so that the report has a known value to name; two threads let the rendezvous
  // pair pass, which the 6 failures counted below rely on.
  const auto result = run_sample(
      {"--test-threads", "2", "--shuffle-seed", "7", "--junit", platform::path_to_utf8(path)});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  const std::string xml = read_file(path);
  const std::string parts[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n",
      "<testsuite name=\"harness_sample_suite\" tests=\"14\" failures=\"6\" errors=\"0\" "
      "skipped=\"1\"",
      "<testcase name=\"passes\" classname=\"harness_sample_suite\" time=\"",
      "\" file=\"tests/unit/harness/sample_suite.cpp\" line=\"108\">",
      "<failure type=\"check\" message=\"broken &lt;on&gt; purpose &amp; &quot;quoted&quot;\">at " +
          markup_failure_place() +
          "&#10;broken &lt;on&gt; purpose &amp; &quot;quoted&quot;</failure>",
      "<system-out>output of the failing test&#10;</system-out>\n"
      "      <system-err>error output of the failing test&#10;</system-err>",
      "<failure type=\"expectation\" message=\"test failed, but its message does not contain the "
      "expected text&#10; message: &quot;std::runtime_error: network down&quot;&#10;expected: "
      "&quot;disk&quot;\">",
      "<failure type=\"exception\" message=\"std::runtime_error: std failure text\">"
      "std::runtime_error: std failure text</failure>",
      "<skipped message=\"waits for a fix\"/>",
      "<property name=\"shuffle_seed\" value=\"7\"/>",
      "<property name=\"shard\" value=\"1/1\"/>",
      "</testsuite>\n</testsuites>\n",
  };
  for (const std::string& part : parts) require_contains(xml, part, "JUnit report");
  require_lacks(xml, "earlier run", "JUnit report replaces an old one");
  std::size_t cases = 0;
  // Counts the opening tags by searching again one character past each find. The blank in the text
  // keeps another tag that begins the same way from being counted.
  for (auto at = xml.find("<testcase "); at != std::string::npos;
       at = xml.find("<testcase ", at + 1)) {
    ++cases;
  }
  harness::require_eq(cases, kFullRun.size(), "one testcase per test");
  // The report is first written to a temporary file in the same directory, so one entry means that
  // this file is gone again.
  harness::require_eq(std::distance(std::filesystem::directory_iterator(dir.path()),
                                    std::filesystem::directory_iterator()),
                      std::ptrdiff_t{1}, "only the report is left in its directory");
}

// The one selected test passes, so the exit status can come from the report alone.
HARNESS_TEST(junit_report_that_cannot_be_written_fails_the_run) {
  const platform::TempDir dir("harness-junit-");
  const auto path = dir.path() / "missing" / "report.xml";
  const auto result = run_sample({"--exact", "passes", "--junit", platform::path_to_utf8(path)});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  require_contains(result.stderr_bytes, "error: create ", "error names the step");
  // The step that failed is creating the temporary file beside the report.
  require_contains(result.stderr_bytes, platform::path_to_utf8(path.parent_path()),
                   "error names the report's directory");
}

#ifndef _WIN32
HARNESS_TEST(a_report_that_cannot_reach_standard_output_fails_the_run_and_says_why) {
  // A closed standard output leaves nowhere for JSON events; the report people read is only
  // lost. A full device takes nothing, and a passing run must not say it passed.
  struct Case {
    const char* name;
    const char* redirect;  // of the shell that runs the sample
    std::vector<std::string> args;
    std::optional<std::int32_t> status;
    const char* error;  // what standard error holds; empty: nothing
  };
  const Case cases[] = {
      {"closed, report", ">&-", {}, kPassed, ""},
      {"closed, isolated", ">&-", {"--isolate"}, kPassed, ""},
      {"closed, JSON", ">&-", {"--format", "json"}, kFailed, "standard output is closed"},
      {"closed, list", ">&-", {"--list"}, kPassed, ""},
      {"full, report", ">/dev/full", {}, kFailed, "cannot write standard output"},
      {"full, isolated", ">/dev/full", {"--isolate"}, kFailed, "cannot write standard output"},
      {"full, JSON", ">/dev/full", {"--format", "json"}, kFailed, "cannot write standard output"},
      {"full, list", ">/dev/full", {"--list"}, kFailed, "cannot write standard output"},
      {"full, JSON list",
       ">/dev/full",
       {"--list", "--format", "json"},
       kFailed,
       "cannot write standard output"},
  };
  for (const Case& c : cases) {
    // The shell takes the suite's path as $0 and the remaining words as "$@", so no argument has
    // to be quoted into the script. With exec the suite replaces the shell, and the exit status is
    // the suite's own.
    std::vector<std::string> args{"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                                  HARNESS_SAMPLE_SUITE, "--exact", "passes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_program("/bin/sh", args);
    harness::require_eq(result.exit_code, c.status, std::string(c.name) + ": exit status");
    // An empty text asks for more than a missing message: standard error must hold nothing at all.
    if (*c.error == '\0') {
      harness::require_eq(result.stderr_bytes, std::string(), c.name);
    } else {
      require_contains(result.stderr_bytes, c.error, c.name);
    }
  }
}

HARNESS_TEST(runner_files_named_relative_stay_where_the_run_started) {
  // The test changes directory while it runs; the report and the premature-exit file are
  // resolved against the directory the run started in all the same.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--isolate"}, {"--format", "json"}}) {
    // Two directories, so that the check can tell where a relative name was resolved: the suite
    // starts in one, and its test changes to the other.
    const platform::TempDir started("harness-started-");
    const platform::TempDir moved("harness-moved-");
    // The script changes to $0, the first directory, and then becomes the program named by the
    // first of the remaining words. Both files are given by name alone, so their place depends on
    // the current directory.
    std::vector<std::string> args{"-c",
                                  "cd \"$0\" && exec \"$@\"",
                                  platform::path_to_utf8(started.path()),
                                  HARNESS_MISBEHAVING_SUITE,
                                  "--exact",
                                  "c_misbehaves"};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto result =
        run_program("/bin/sh", args,
                    {{"HARNESS_MISBEHAVE", "change_directory"},
                     {"HARNESS_MISBEHAVE_DIRECTORY", platform::path_to_utf8(moved.path())},
                     {"XML_OUTPUT_FILE", "report.xml"},
                     {"TEST_PREMATURE_EXIT_FILE", "premature"}});
    const std::string name = "mode " + joined(mode);
    harness::require_eq(result.exit_code, kPassed, name + ": " + result.stderr_bytes);
    require_contains(read_file(started.path() / "report.xml"), "<testcase name=\"c_misbehaves\"",
                     name + ": the report where the run started");
    // A removal that looked in the test's directory would leave the file here and make a run in
    // order look like one that broke off.
    harness::require(!std::filesystem::exists(started.path() / "premature"),
                     name + ": the premature-exit file removed");
    for (const char* file : {"report.xml", "premature"}) {
      harness::require(!std::filesystem::exists(moved.path() / file),
                       name + ": nothing in the test's directory: " + file);
    }
  }
}

HARNESS_TEST(isolated_runs_keep_within_the_limit_on_open_files) {
  // More tests at once than 48 descriptors hold: a soft limit is raised, a hard one kept to.
  // Each test's line, in a fixed order: they finish in any.
  const auto outcomes = [](const platform::ProcessResult& run) {
    // Sorts by name and leaves out durations, so two runs can be compared however their tests
    // finished.
    auto tests = reported(run.stdout_bytes);
    std::ranges::sort(tests);
    std::string text;
    for (const auto& [name, status] : tests) text += name + " " + status + "\n";
    return text;
  };
  // The same selection without a limit is the measure: under a limit no test may end differently.
  const auto whole = run_sample_alone({"--isolate"});
  // -Sn lowers the soft limit alone, which a process may raise again up to the hard one. -n lowers
  // both, and then the run has to manage with 48.
  for (const char* limit : {"-Sn 48", "-n 48"}) {
    const auto result =
        run_program("/bin/sh", {"-c", std::string("ulimit ") + limit + " && exec \"$0\" \"$@\"",
                                HARNESS_SAMPLE_SUITE, "--isolate", "--test-threads", "64", "--skip",
                                "rendezvous"});
    // Looked for by its text because a test of the sample that fails anyway could fail for this
    // reason without a change in its status.
    require_lacks(result.stdout_bytes, "Too many open files", limit);
    harness::require_eq(outcomes(result), outcomes(whole), limit);
    harness::require_eq(result.exit_code, whole.exit_code, limit);
  }
}

HARNESS_TEST(junit_report_that_cannot_be_written_leaves_no_earlier_report_in_its_place) {
  // No file may grow (as on a full disk), and the run goes on in one process, whose report
  // is the only file it writes.
  const platform::TempDir dir("harness-junit-");
  const auto path = dir.path() / "report.xml";
  // Stands for the report of an earlier run. If it were left in place, a reader would take it for
  // this run's result.
  platform::replace_file(path, "<testsuites/>");
  // A write past the file size limit sends SIGXFSZ, which ends the process by default. Ignoring
  // it, which lasts across exec, turns it into a write that fails and that the runner can report.
  const auto result =
      run_program("/bin/sh",
                  {"-c", "trap '' XFSZ && ulimit -f 0 && exec \"$0\" \"$@\"", HARNESS_SAMPLE_SUITE,
                   "--exact", "passes", "--junit", platform::path_to_utf8(path)},
                  {{"HARNESS_GUARD", "0"}});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  require_contains(result.stderr_bytes, "removed the report of an earlier run", "the error");
  // No report is better than an old one: whoever reads the path finds nothing there, not a result
  // that belongs to another run.
  harness::require(!std::filesystem::exists(path), "the earlier report is gone");
}

// What the misbehaving test's report holds of its output, `mode` added to the arguments.
// The reports that hold the misbehaving test's output, `mode` added to the arguments: the
// console report and JUnit's, or the test's JSON event.
std::vector<std::pair<std::string, std::string>> misbehaving_test_reports(
    const char* misbehaviour, bool json, const std::vector<std::string>& mode) {
  // Lives until the function returns, so the report has to be read before that, and callers get
  // its text, not its path.
  const platform::TempDir directory("harness-junit-");
  const std::filesystem::path junit = directory.path() / "report.xml";
  // The report formats exclude each other here: with JSON the output is taken from the events, and
  // otherwise from the console text and the JUnit file of one and the same run.
  std::vector<std::string> args{"--exact", "c_misbehaves"};
  args.insert(args.end(), mode.begin(), mode.end());
  if (json) {
    args.insert(args.end(), {"--format", "json"});
  } else {
    args.insert(args.end(), {"--junit", platform::path_to_utf8(junit)});
  }
  const auto result =
      run_program(HARNESS_MISBEHAVING_SUITE, args, {{"HARNESS_MISBEHAVE", misbehaviour}});
  // Both ways to misbehave end in 101: the runner lives on when the test's process aborts, and
  // turns the crash into a failed run.
  harness::require_eq(result.exit_code, kFailed, "exit status");
  if (!json) {
    // JUnit writes each newline as a character reference.
    std::string xml = read_file(junit);
    // Each reference is five characters long and is replaced by one newline, so the loop ends when
    // none is left. The same expected lines then fit the JUnit text and the console text.
    for (std::size_t at; (at = xml.find("&#10;")) != std::string::npos;) xml.replace(at, 5, "\n");
    return {{"console", result.stdout_bytes}, {"JUnit", xml}};
  }
  std::string output;
  for (const auto& line : lines_of(result.stdout_bytes)) {
    const auto event = nlohmann::json::parse(line);
    // One test runs, so one such event is expected; without it the output stays empty and the
    // caller's check fails.
    if (event.at("event") == "test_finished") output = event.at("output").get<std::string>();
  }
  return {{"JSON", output}};
}

// Isolated, its process's own standard output and error are the test's; on threads, one test
// running alone owns what arrives there. Both hold also when the test crashes.
void require_lone_test_output_in_its_report(const std::vector<std::string>& mode) {
  // Goes through both endings in both formats and looks for a line from each of the two streams.
  // The name in the message says which combination lost its output.
  for (const char* misbehaviour : {"write_and_fail", "write_and_abort"}) {
    for (const bool json : {false, true}) {
      for (const auto& [format, report] : misbehaving_test_reports(misbehaviour, json, mode)) {
        const std::string name = std::string(misbehaviour) + ", " + format;
        for (const char* line : {"printed to standard output\n", "written to standard error\n"}) {
          require_contains(report, line, name);
        }
      }
    }
  }
}

HARNESS_TEST(what_an_isolated_test_writes_below_the_streams_reaches_its_report) {
  require_lone_test_output_in_its_report({"--isolate"});
}

// No mode is given, so the single selected test runs alone on a thread, and that is what lets its
// output be told from the suite's.
HARNESS_TEST(what_a_lone_test_on_threads_writes_below_the_streams_reaches_its_report) {
  require_lone_test_output_in_its_report({});
}

HARNESS_TEST(programs_a_test_starts_inherit_no_file_of_the_run) {
  // Nothing of the run's event files may reach them: a program holding one would keep it.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--isolate"}, {"--format", "json"}}) {
    const platform::TempDir dir("listing-");
    std::vector<std::string> args{"--exact", "c_misbehaves"};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto result =
        run_program(HARNESS_MISBEHAVING_SUITE, args,
                    {{"HARNESS_MISBEHAVE", "list_inherited_descriptors"},
                     {"HARNESS_MISBEHAVE_DIRECTORY", platform::path_to_utf8(dir.path())}});
    const std::string name = "mode " + joined(mode);
    harness::require_eq(result.exit_code, kPassed, name + ": " + result.stdout_bytes);
    // The test leaves one listing for each of two programs it starts; both have to be free of the
    // run's files.
    for (const char* started : {"system.txt", "popen.txt"}) {
      const std::string listing = read_file(dir.path() / started);
      // Proves that descriptors were listed at all: an empty listing would pass the checks for
      // absence below.
      require_contains(listing, "/proc/", name + ": " + started + " lists descriptors");
      for (const char* file : {"memfd:", "events"}) {
        require_lacks(listing, file, name + ": " + started);
      }
    }
  }
}

HARNESS_TEST(a_slow_test_gets_its_notice_after_the_time_the_run_was_given) {
  // In isolated runs each test's own process gives the notice, so the option must reach it.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--isolate"}}) {
    // The test hangs, so the time limit of 3 s is what ends the run. It leaves room for the
    // notice, which is due after 1 s, and it is why the run fails.
    std::vector<std::string> args{"--exact", "c_misbehaves",   "--slow-notice",
                                  "1",       "--test-timeout", "3"};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto result =
        run_program(HARNESS_MISBEHAVING_SUITE, args, {{"HARNESS_MISBEHAVE", "hang"}});
    const std::string name = "mode " + joined(mode);
    harness::require_eq(result.exit_code, kFailed, name + ": exit status");
    // The time stands in the text as one second in the singular, the value given on the command
    // line.
    require_contains(result.stdout_bytes, "test c_misbehaves has been running for over 1 second\n",
                     name);
  }
}

HARNESS_TEST(a_test_process_that_crashes_after_the_run_fails_it) {
  // On threads the run's one process crashes on its way out; isolated, the test's own.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "error: the test process crashed after the run: SIGABRT"},
      {{"--isolate"}, "its process crashed after the test finished: SIGABRT"},
  };
  for (const auto& [mode, said] : cases) {
    std::vector<std::string> args{"--exact", "c_misbehaves"};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto result =
        run_program(HARNESS_MISBEHAVING_SUITE, args, {{"HARNESS_MISBEHAVE", "abort_at_exit"}});
    const std::string name = "mode " + joined(mode);
    harness::require_eq(result.exit_code, kFailed, name + ": exit status");
    // Looks in both streams joined together, so the check does not depend on which of them a mode
    // uses for the message.
    require_contains(result.stdout_bytes + result.stderr_bytes, said, name);
  }
}

HARNESS_TEST(a_crash_reaches_the_handler_the_program_set_before_the_run) {
  // As a sanitizer's report of a crash must: noting whose crash it was hands it on.
  const auto result = run_program(HARNESS_MISBEHAVING_SUITE, {"--exact", "c_misbehaves"},
                                  {{"HARNESS_MISBEHAVE", "abort_to_own_handler"}});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  // Both the program's own handler and the report have to speak: passing the signal on must not
  // cost the run its line about the crash.
  require_contains(result.stdout_bytes + result.stderr_bytes,
                   "the program's own SIGABRT handler ran\n");
  require_contains(result.stdout_bytes, "test c_misbehaves crashed: SIGABRT");
}

HARNESS_TEST(a_run_started_with_sigchld_ignored_still_waits_for_its_processes) {
  // An ignored SIGCHLD is inherited across exec and lets the system reap every child at once.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--isolate"}, {"--format", "json"}}) {
    // env starts the suite with the signal ignored. Children reaped by the system leave no status
    // to wait for, so a run that did not restore the default could not learn how its processes
    // ended.
    std::vector<std::string> args{"--ignore-signal=CHLD", HARNESS_SAMPLE_SUITE, "--exact",
                                  "passes"};
    args.insert(args.end(), mode.begin(), mode.end());
    const auto result = run_program("/usr/bin/env", args);
    const std::string name = "mode " + joined(mode);
    harness::require_eq(result.exit_code, kPassed, name + ": " + result.stderr_bytes);
    // A passing exit status is not enough: a wait that failed and was merely reported would show
    // here.
    harness::require_eq(result.stderr_bytes, std::string(), name);
  }
}
#endif

// Two rounds are needed: the first leaves the thread behind and passes, and the second is the one
// running when that thread crashes. The run fails, but the second test is interrupted and not
// crashed.
HARNESS_TEST(a_crash_on_a_thread_no_test_owns_is_not_the_running_tests_own) {
  // The thread the first round's test left behind crashes while the second round's test waits.
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"--exact", "c_misbehaves", "--repeat", "2"};
    if (json) args.insert(args.end(), {"--format", "json"});
    const auto result = run_program(HARNESS_MISBEHAVING_SUITE, args,
                                    {{"HARNESS_MISBEHAVE", "crash_on_a_left_thread"}});
    const std::string name = json ? "JSON" : "console";
    harness::require_eq(result.exit_code, kFailed, name + ": exit status");
    require_contains(result.stderr_bytes,
                     "error: the test process crashed on a thread that is no test's: ", name);
    const std::string ended =
        "interrupted: a crash on another thread, which is no test's, ended the process: ";
    if (json) {
      std::vector<std::string> statuses;
      for (const auto& line : lines_of(result.stdout_bytes)) {
        const auto event = nlohmann::json::parse(line);
        if (event.at("event") != "test_finished") continue;
        statuses.push_back(event.at("outcome").get<std::string>());
        // The second finished test is the one cut off, so the text about the other thread is
        // expected there.
        if (statuses.size() == 2) require_contains(event.at("message").get<std::string>(), ended);
      }
      // The first round keeps its result: a crash later in the same process must not change a test
      // that had already passed.
      harness::require_eq(joined(statuses), std::string("passed,interrupted,"), name);
    } else {
      require_contains(result.stdout_bytes, "test c_misbehaves ... interrupted", name);
      require_contains(result.stdout_bytes, ended, name);
      // This line would name the running test as the one that crashed, which is the mistake to be
      // kept out.
      harness::require_lacks(result.stdout_bytes, "test c_misbehaves crashed", name);
    }
  }
}

// Each row gives the beginning of the message that has to follow "error: ". Among them, "2x" is
// refused although it starts with a number, and "--shard=3" is reported as '3/' because the count
// is missing.
HARNESS_TEST(malformed_command_lines_exit_101_naming_the_problem) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    const char* message;
  };
  const Case cases[] = {
      {{"--bogus"}, {}, "unknown option '--bogus'"},
      {{"-x"}, {}, "unknown option '-x'"},
      {{"--test-threads"}, {}, "option --test-threads needs a value"},
      {{"--test-threads", "zero"}, {}, "--test-threads must be a whole number"},
      {{"--test-threads=0"}, {}, "--test-threads must be a whole number from 1"},
      {{"--test-threads", "2x"},
       {},
       "--test-threads must be a whole number from 1 to 4096, got '2x'"},
      {{}, {{"HARNESS_TEST_THREADS", "many"}}, "HARNESS_TEST_THREADS must be a whole number"},
      {{"--color", "sometimes"}, {}, "invalid value 'sometimes' for --color"},
      {{"--status", "sometimes"}, {}, "invalid value 'sometimes' for --status"},
      {{"--shard", "0/3"}, {}, "--shard must be INDEX/COUNT with 1 <= INDEX <= COUNT, got '0/3'"},
      {{"--shard", "4/3"}, {}, "--shard must be INDEX/COUNT"},
      {{"--shard=3"}, {}, "--shard must be INDEX/COUNT with 1 <= INDEX <= COUNT, got '3/'"},
      {{}, {{"HARNESS_SHARD_INDEX", "1"}}, "HARNESS_SHARD_INDEX and HARNESS_SHARD_COUNT must be"},
      {{}, {{"HARNESS_SHARD_INDEX", "x"}, {"HARNESS_SHARD_COUNT", "2"}}, "HARNESS_SHARD_INDEX/"},
      {{"--shuffle-seed", "-1"}, {}, "--shuffle-seed must be a whole number, got '-1'"},
      {{"--list", "--format", "xml"}, {}, "invalid value 'xml' for --format"},
      {{"--exact=yes"}, {}, "option --exact takes no value"},
      {{"--junit"}, {}, "option --junit needs a value"},
      {{"--skip"}, {}, "option --skip needs a value"},
      {{"--max-fail", "0"}, {}, "--max-fail must be a whole number from 1 to 1000000, got '0'"},
      {{"--repeat", "twice"}, {}, "--repeat must be a whole number from 1 to 1000000"},
      {{"--report-slowest", "-1"}, {}, "--report-slowest must be a whole number from 0"},
      {{"--fail-fast=1"}, {}, "option --fail-fast takes no value"},
  };
  for (const Case& c : cases) {
    const auto result = run_sample(c.args, c.env);
    harness::require_eq(result.exit_code, kFailed, c.message);
    require_contains(result.stderr_bytes, std::string("error: ") + c.message, c.message);
    // No heading of a run may appear: a command line that is not understood must end before the
    // first test, or tests would run under settings nobody asked for.
    require_lacks(result.stdout_bytes, "running", c.message);
  }
}

// Every option's line comes from the table (options_test holds the help to it); what stands
// around the options is written by hand.
HARNESS_TEST(help_documents_the_variables_and_examples) {
  const auto result = run_sample({"--help"});
  harness::require_eq(result.exit_code, kPassed, "exit status");
  // A variable or example that leaves the help text fails the check with its own name, since the
  // name is passed as the context too.
  const char* mentions[] = {"HARNESS_TEST_THREADS",
                            "HARNESS_SHARD_INDEX",
                            "HARNESS_SHARD_COUNT",
                            "TEST_SHARD_INDEX",
                            "TEST_TOTAL_SHARDS",
                            "GTEST_SHARD_INDEX",
                            "GTEST_TOTAL_SHARDS",
                            "TEST_SHARD_STATUS_FILE",
                            "GTEST_SHARD_STATUS_FILE",
                            "XML_OUTPUT_FILE",
                            "TESTBRIDGE_TEST_ONLY",
                            "TEST_TMPDIR",
                            "TEST_PREMATURE_EXIT_FILE",
                            "NO_COLOR",
                            "TERM",
                            "The command line wins over the HARNESS_ variables",
                            "sample_suite --",
                            "Ctrl-C"};
  for (const char* mention : mentions) require_contains(result.stdout_bytes, mention, mention);
  // Asking for help must not start the tests as well.
  require_lacks(result.stdout_bytes, "running", "nothing runs");
}

// An explicit "always" wins over NO_COLOR, as the second row shows; run_program otherwise sets
// that variable to an empty text.
HARNESS_TEST(color_follows_the_choice) {
  struct Case {
    const char* choice;
    Env env;
    bool colored;
  };
  // Output goes to a pipe, so "auto" means no colour.
  const Case cases[] = {
      {"always", {}, true},
      {"always", {{"NO_COLOR", "1"}}, true},
      {"never", {}, false},
      {"auto", {}, false},
  };
  for (const Case& c : cases) {
    const auto result = run_sample({"--exact", "passes", "--color", c.choice}, c.env);
    // Looks for the green "ok" with its reset as one text, so colour in some other place does not
    // count.
    harness::require_eq(result.stdout_bytes.find("\x1b[32mok\x1b[0m") != std::string::npos,
                        c.colored, c.choice);
  }
}

// The live status goes to a pipe only when asked for, on the pretty report alone, and leaves the
// report's own lines as they are once what it drew and erased is taken out.
HARNESS_TEST(live_status_follows_the_choice) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    bool shown;
  };
  const Case cases[] = {
      {{"--status", "always"}, {}, true},
      {{"--status", "always", "--isolate"}, {}, true},
      {{"--status", "always"}, {{"HARNESS_GUARD", "0"}}, true},
      {{"--status", "always", "--format", "terse"}, {}, false},
      {{"--status", "always", "--format", "json"}, {}, false},
      {{"--status", "auto"}, {}, false},
      {{"--status", "never"}, {}, false},
      {{}, {}, false},
  };
  // A passing, a failing and an ignored test, in one fixed order: three to count, one failure for
  // the status to show, and an exit status of 101 in each case.
  const std::vector<std::string> selection = {
      "--test-threads", "1", "--exact", "passes", "throws_std", "ignored_with_reason"};
  // The report without a status, which the cleaned one must equal in names, results and order.
  const auto plain = run_sample(selection);
  // What the status drew (its text, then an erase of the rest of the line) and erased; the
  // carriage returns before both are gone already.
  static const std::regex kStatus("[^\n\x1b]*\x1b\\[K|\x1b\\[2K");
  for (const Case& c : cases) {
    std::vector<std::string> args = selection;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_sample(args, c.env);
    const std::string context = harness::describe(c.args);
    harness::require_eq(result.exit_code, kFailed, context);
    // The sequence that erases a whole line stands for the status having been drawn, so it must be
    // missing in the cases that do not show one.
    harness::require_eq(result.stdout_bytes.find("\x1b[2K") != std::string::npos, c.shown, context);
    if (!c.shown) continue;
    // The ignored test counts in the total: three tests are selected and two of them run.
    harness::require_contains(result.stdout_bytes, "0/3 done", context);
    harness::require_contains(result.stdout_bytes, "1 failed", context);
    const std::string report = std::regex_replace(result.stdout_bytes, kStatus, "");
    // Compares the parsed lines and not the whole texts, because durations differ from run to run.
    harness::require_eq(reported(report), reported(plain.stdout_bytes), context);
    // A rest of the status would still have this word in it, so its absence shows that the pattern
    // took out what had been drawn.
    harness::require_lacks(report, "done", context);
  }
}

// A suite with its own main gets the run's status back, and what its main does after the run
// and its atexit handlers happen once, in the process it started in, whichever processes ran
// the tests: a copy of it (guarded), it again (guarded while a thread runs, or isolated) or
// none (HARNESS_GUARD=0).
HARNESS_TEST(own_main_gets_the_status_and_ends_once) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    Env env;
  };
  const Mode modes[] = {
      {"guarded", {}, {}},
      {"guarded while a thread runs", {}, {{"OWN_MAIN_THREAD", "1"}}},
      {"isolated", {"--isolate"}, {}},
      {"in one process", {}, {{"HARNESS_GUARD", "0"}}},
  };
  struct Run {
    std::vector<std::string> args;
    std::optional<std::int32_t> status;
    const char* output;
  };
  // One run that passes and one that fails, so that main is seen to get both statuses. The failing
  // one also shows that the suite's own option reaches the test in each mode.
  const Run runs[] = {
      {{"--exact", "passes"}, kPassed, "test passes ... ok"},
      {{"--exact", "fails_with_the_greeting", "--greeting", "hi"}, kFailed, "greeting: hi"},
  };
  for (const Mode& mode : modes) {
    for (const Run& run : runs) {
      // A new directory for each combination, since the record would otherwise hold the lines of
      // earlier runs too.
      const platform::TempDir dir("harness-own-main-");
      const std::filesystem::path record = dir.path() / "record";
      std::vector<std::string> args = run.args;
      args.insert(args.end(), mode.args.begin(), mode.args.end());
      Env env = mode.env;
      env.emplace_back("OWN_MAIN_RECORD", platform::path_to_utf8(record));
      const auto result = run_program(platform::path_from_utf8(HARNESS_OWN_MAIN_SUITE), args, env);
      const std::string context = std::string(mode.name) + " " + harness::describe(run.args);
      harness::require_eq(result.exit_code, run.status, context);
      require_contains(result.stdout_bytes, run.output, context);
      // The whole record is compared: "after the run: 101" and "atexit", once each and in this
      // order. A second process that also ran the rest of main would add lines.
      const std::string expected =
          "after the run: " + std::to_string(run.status.value_or(-1)) + "\natexit\n";
      harness::require_eq(without_carriage_returns(read_file(record)), expected, context);
    }
  }
}

// An isolated run forks its tests' processes from a copy of itself taken once the tests are
// chosen, so the executable starts once, and each attempt starts from that copy's state, not
// from what an earlier attempt left. Where a thread already runs as the run starts (and on
// Windows) it starts the executable again for each attempt.
HARNESS_TEST(isolated_runs_start_the_executable_again_only_where_they_cannot_fork) {
#ifdef _WIN32
  constexpr bool kCanFork = false;
#else
  constexpr bool kCanFork = true;
#endif
  struct Case {
    const char* name;
    Env env;
    bool forks;
  };
  const Case cases[] = {
      {"one thread", {}, kCanFork},
      {"a thread runs", {{"OWN_MAIN_THREAD", "1"}}, false},
  };
  for (const Case& c : cases) {
    const platform::TempDir dir("harness-isolated-starts-");
    const std::filesystem::path starts = dir.path() / "starts";
    Env env = c.env;
    // The suite notes each start of its executable in this file, one line per start, which is
    // counted below.
    env.emplace_back("OWN_MAIN_STARTS", platform::path_to_utf8(starts));
    const auto result = run_program(
        platform::path_from_utf8(HARNESS_OWN_MAIN_SUITE),
        {"--isolate", "--test-threads", "1", "--exact", "passes", "starts_afresh", "--repeat", "2"},
        env);
    harness::require_eq(result.exit_code, kPassed, c.name);
    require_contains(result.stdout_bytes, "4 passed", c.name);
    const std::string text = without_carriage_returns(read_file(starts));
    const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // Two tests in two rounds are 4 attempts. Where the run can fork, the executable starts once;
    // where it cannot, there is the run's own start and one for each attempt, which makes 5.
    harness::require_eq(count, c.forks ? 1u : 5u,
                        std::string(c.name) + ": starts of the executable");
  }
}

// The suite's options stand in --help, and a value the suite refuses is a malformed command
// line that its main still gets back.
HARNESS_TEST(own_main_options_are_listed_and_checked) {
  const std::filesystem::path suite = platform::path_from_utf8(HARNESS_OWN_MAIN_SUITE);
  const auto help = run_program(suite, {"--help"});
  harness::require_eq(help.exit_code, kPassed);
  // Matched with its heading and its columns, so the suite's options have to stand in a section of
  // their own.
  require_contains(help.stdout_bytes,
                   "This suite:\n  --greeting TEXT      what the failing test says\n");
  // The option is known and has a value, an empty one, so the refusal comes from the suite's own
  // check of the value.
  const auto refused = run_program(suite, {"--greeting="});
  harness::require_eq(refused.exit_code, kFailed);
  require_contains(refused.stderr_bytes, "error: --greeting: must not be empty");
  require_lacks(refused.stdout_bytes, "running");
}

// Only listed, by the test below: it shows how an ignored row is registered.
HARNESS_IGNORED_TEST(registered_ignored_test, "listed, never run") {
  // Fails on purpose if it is run after all, so that running it cannot pass unnoticed.
  harness::fail("an ignored test ran");
}

// Lists itself and the ignored row above from this same executable and looks both up in this
// source file. The child either lists or reports an ignored test, so it does not start this test
// again.
HARNESS_TEST(registered_test_records_the_position_of_its_name) {
  struct Case {
    std::string macro;
    std::string name;
    bool ignored;
  };
  const Case cases[] = {
      {"HARNESS_TEST", "registered_test_records_the_position_of_its_name", false},
      {"HARNESS_IGNORED_TEST", "registered_ignored_test", true},
  };
  for (const auto& c : cases) {
    // --include-ignored is given for the second row; with --exact each call must list one test.
    const auto result =
        run_program(platform::current_executable(),
                    {"--list", "--format", "json", "--include-ignored", "--exact", c.name});
    const auto tests = nlohmann::json::parse(result.stdout_bytes);
    harness::require_eq(tests.size(), std::size_t{1}, "listed tests: " + c.name);
    const auto& test = tests.at(0);

    // Find where the name stands after the macro in this very file (followed by "," or ")"),
    // which the listing names relative to the project root.
    const std::string file = test.at("file").get<std::string>();
    harness::require_eq(file, std::string("tests/unit/harness/runner_test.cpp"), "file");
    const auto lines = lines_of(
        read_file(platform::path_from_utf8(HARNESS_SOURCE_ROOT) / platform::path_from_utf8(file)));
    unsigned line = 0, column = 0;
    // Stops at the first line that matches, and line stays 0 while there is none.
    for (std::size_t i = 0; i < lines.size() && line == 0; ++i) {
      const auto at = lines[i].find(c.macro + "(" + c.name);
      // When nothing was found, at is npos and this sum wraps round; the next line tests for npos
      // before it uses the value.
      const auto after = at + c.macro.size() + 1 + c.name.size();
      // The name has to end here with a comma or a bracket, so a longer name that begins the same
      // way does not match.
      if (at != std::string::npos && lines[i].find_first_of(",)", after) == after) {
        line = static_cast<unsigned>(i + 1);
        // Columns count from 1 and the bracket takes one more place, hence the 2: for HARNESS_TEST
        // at the start of a line, 12 letters give column 14.
        column = static_cast<unsigned>(at + c.macro.size() + 2);
      }
    }
    // Lines count from 1, so 0 can mean that the name was not found.
    harness::require_ne(line, 0u, "the test's line in its source: " + c.name);
    harness::require_eq(test.at("line").get<unsigned>(), line, "line: " + c.name);
    harness::require_eq(test.at("end_line").get<unsigned>(), line, "end line: " + c.name);
    harness::require_eq(test.at("column").get<unsigned>(), column, "column: " + c.name);
    harness::require_eq(test.at("end_column").get<unsigned>(),
                        column + static_cast<unsigned>(c.name.size()), "end column: " + c.name);
    harness::require_eq(test.at("kind").get<std::string>(), std::string("unit"), "kind");
    harness::require_eq(test.at("ignored").get<bool>(), c.ignored, "ignored: " + c.name);
  }
  // An ignored test is reported with its reason and not run.
  const auto run =
      run_program(platform::current_executable(), {"--exact", "registered_ignored_test"});
  // Naming an ignored test exactly does not make it run: the run passes, while the body would have
  // failed it.
  harness::require_eq(run.exit_code, kPassed, run.stdout_bytes);
  require_contains(run.stdout_bytes, "test registered_ignored_test ... ignored, listed, never run");
}

// Splits the same tests into three shards in six ways of asking. For each way the three runs
// together have to give each test once, with none missing.
HARNESS_TEST(shards_together_run_every_test_exactly_once) {
  std::vector<std::string> everything = lines_of(run_sample_alone({"--list"}).stdout_bytes);
  const platform::TempDir dir("harness-shards-");
  const auto status_file = dir.path() / "status";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
  };
  std::vector<Case> cases;
  for (const std::string index : {"0", "1", "2"}) {
    // The option and the HARNESS_ variables count shards from 1, the other runners' variables from
    // 0, so index "0" is asked for as 1/3.
    const std::string ours = std::to_string(std::stoi(index) + 1);
    // The name links the case to the loop below, which picks its three shards by comparing it; a
    // name spelt differently there would leave its shards out.
    cases.push_back({"option", {"--shard", ours + "/3"}, {}});
    cases.push_back(
        {"environment", {}, {{"HARNESS_SHARD_INDEX", ours}, {"HARNESS_SHARD_COUNT", "3"}}});
    // The command line wins over the environment.
    cases.push_back({"option over environment",
                     {"--shard=" + ours + "/3"},
                     {{"HARNESS_SHARD_INDEX", "1"}, {"HARNESS_SHARD_COUNT", "2"}}});
    cases.push_back({"runner's variables, from 0",
                     {},
                     {{"TEST_SHARD_INDEX", index},
                      {"TEST_TOTAL_SHARDS", "3"},
                      {"TEST_SHARD_STATUS_FILE", platform::path_to_utf8(status_file)}}});
    cases.push_back({"runner's other names",
                     {},
                     {{"GTEST_SHARD_INDEX", index},
                      {"GTEST_TOTAL_SHARDS", "3"},
                      {"GTEST_SHARD_STATUS_FILE", platform::path_to_utf8(status_file)}}});
    // The lower-ranking variables ask for the first of two shards: if they were heeded, the three
    // runs would repeat tests and fail the count.
    cases.push_back({"HARNESS_ over TEST_",
                     {},
                     {{"HARNESS_SHARD_INDEX", ours},
                      {"HARNESS_SHARD_COUNT", "3"},
                      {"TEST_SHARD_INDEX", "0"},
                      {"TEST_TOTAL_SHARDS", "2"}}});
  }
  for (const char* how :
       {"option", "environment", "option over environment", "runner's variables, from 0",
        "runner's other names", "HARNESS_ over TEST_"}) {
    std::map<std::string, int> runs;
    for (const Case& c : cases) {
      if (std::string_view(c.name) != how) continue;
      // The file of the previous shard would make the check below pass without this run having
      // written one.
      std::filesystem::remove(status_file);
      const auto result = run_sample_alone(c.args, c.env);
      const auto names = names_of(reported(result.stdout_bytes));
      // A shard that took all tests would be a sharding request that was ignored, and an empty one
      // could hide behind the other two.
      harness::require(!names.empty() && names.size() < everything.size(),
                       std::string(how) + ": a shard runs some of the tests");
      // Counts across the three shards, so that a test taken by two of them shows as 2.
      for (const auto& name : names) ++runs[name];
      if (std::string_view(how).starts_with("runner's")) {
        harness::require(std::filesystem::exists(status_file),
                         std::string(how) + ": the status file says shards are honoured");
      }
    }
    std::vector<std::string> covered;
    for (const auto& [name, count] : runs) {
      harness::require_eq(count, 1, std::string(how) + ": runs of " + name);
      covered.push_back(name);
    }
    // The map gives its names sorted, and the listing comes in the same order, so the two joined
    // texts can be compared. A test that no shard took is missing from the first.
    harness::require_eq(joined(covered), joined(everything), how);
  }
}

// One thread throughout, since the order of the report is the order of the run only then.
HARNESS_TEST(shuffled_run_prints_its_seed_and_the_seed_repeats_the_order) {
  const std::vector<std::string> in_order =
      names_of(reported(run_sample_alone({"--test-threads", "1"}).stdout_bytes));
  const auto shuffled = run_sample_alone({"--test-threads", "1", "--shuffle"});
  const std::string mark = "in shuffled order (--shuffle-seed ";
  const auto at = shuffled.stdout_bytes.find(mark);
  harness::require(at != std::string::npos, "the report names the seed");
  const auto from = at + mark.size();
  // The seed is the text between the mark and the next closing bracket, and it is handed back as
  // text, so its full range survives.
  const std::string seed =
      shuffled.stdout_bytes.substr(from, shuffled.stdout_bytes.find(')', from) - from);

  const auto order = names_of(reported(shuffled.stdout_bytes));
  const auto again = names_of(
      reported(run_sample_alone({"--test-threads", "1", "--shuffle-seed", seed}).stdout_bytes));
  harness::require_eq(joined(again), joined(order), "the same seed, the same order");
  auto sorted = order;
  // The order without a shuffle is the order by name, so sorting the shuffled names has to give it
  // back, with nothing lost or doubled.
  std::ranges::sort(sorted);
  harness::require_eq(joined(sorted), joined(in_order), "a shuffled run runs every test once");

  // With eleven tests, one of a few fixed seeds is all but certain to move some test.
  bool moved = false;
  for (const char* fixed : {"1", "2", "3"}) {
    // Once a seed has moved something, the remaining ones are not run, as the left side already
    // decides.
    moved = moved ||
            names_of(reported(
                run_sample_alone({"--test-threads", "1", "--shuffle-seed", fixed}).stdout_bytes)) !=
                in_order;
  }
  harness::require(moved, "fixed seeds change the order");
}

// The same seed has to give the tests that remain the same order among themselves. Otherwise a
// failure that depends on order could not be narrowed down by filtering.
HARNESS_TEST(filtered_shuffled_run_keeps_the_order_of_the_full_run) {
  const std::vector<std::string> seed = {"--test-threads", "1", "--shuffle-seed", "7"};
  const auto full = names_of(reported(run_sample_alone(seed).stdout_bytes));
  auto filtered_args = seed;
  filtered_args.insert(filtered_args.end(), {"expected", "throws", "passes"});
  const auto filtered = names_of(reported(run_sample_alone(filtered_args).stdout_bytes));
  std::vector<std::string> expected;
  // Rebuilds the expected order by applying the three filters to the full run: a name stays when
  // one of them is part of it.
  std::ranges::copy_if(full, std::back_inserter(expected), [](const std::string& name) {
    return name.find("expected") != name.npos || name.find("throws") != name.npos ||
           name.find("passes") != name.npos;
  });
  // With very few tests left, the right order could come about by chance and would prove little.
  harness::require(expected.size() > 3, "the filter keeps several tests");
  harness::require_eq(joined(filtered), joined(expected), "order of the filtered run");
}

// A name that stands for two tests would make filters and reports ambiguous, so the run is refused
// and both places are named. The line numbers are those of the two source files and have to follow
// them.
HARNESS_TEST(tests_registered_twice_under_one_name_refuse_to_start) {
  const auto result = run_program(platform::path_from_utf8(HARNESS_DUPLICATE_SUITE), {});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  require_contains(result.stderr_bytes, "error: test name 'twin' is registered more than once: at ",
                   "names the test");
  require_contains(result.stderr_bytes, "duplicate_suite_a.cpp:5", "first place");
  require_contains(result.stderr_bytes, "duplicate_suite_b.cpp:7", "second place");
  // The quotes belong to the way the message names a test, so the word itself may appear
  // elsewhere.
  require_lacks(result.stderr_bytes, "'single'", "a unique name");
  harness::require_eq(result.stdout_bytes, std::string(), "nothing runs");
}

HARNESS_TEST(runner_variables_name_the_report_filter_and_exit_file) {
  const platform::TempDir dir("harness-runner-");
  const auto report = dir.path() / "test.xml";
  const auto exit_file = dir.path() / "premature";
  // Report, filter and exit file are given by variables alone; the command line sets just the
  // threads.
  const auto result = run_sample({"--test-threads", "2"},
                                 {{"XML_OUTPUT_FILE", platform::path_to_utf8(report)},
                                  {"TESTBRIDGE_TEST_ONLY", "throws"},
                                  {"TEST_PREMATURE_EXIT_FILE", platform::path_to_utf8(exit_file)}});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  auto ran = names_of(reported(result.stdout_bytes));
  // Two threads may finish the pair in either order.
  std::ranges::sort(ran);
  harness::require_eq(joined(ran), std::string("throws_non_std,throws_std,"), "the filter's tests");
  require_contains(read_file(report), "<testcase name=\"throws_std\"", "JUnit report");
  harness::require(!std::filesystem::exists(exit_file),
                   "a run that ends in order removes the premature-exit file");

  // A process that ends in the middle of the run leaves the file for the runner to see.
  const platform::TempDir temporary("harness-tmp-");
  // The abruptly ended suite gets a temporary directory of its own under each of the usual
  // variables, so that what it leaves there goes away with this one.
  const std::string dir_text = platform::path_to_utf8(temporary.path());
  const auto abrupt = run_program(
      platform::path_from_utf8(HARNESS_INTERRUPT_SUITE), {"--exact", "ignores_the_first_interrupt"},
      {{"TMPDIR", dir_text},
       {"TMP", dir_text},
       {"TEMP", dir_text},
       {"TEST_PREMATURE_EXIT_FILE", platform::path_to_utf8(exit_file)}});
  require_contains(abrupt.stderr_bytes, "interrupted twice", "ended at once");
  // The check above found no such file after the first run, so the one found here was left by the
  // second.
  harness::require(std::filesystem::exists(exit_file), "the premature-exit file is left");
}

// Prints where a fresh temporary directory lands; the test below runs it in a child.
HARNESS_TEST(temporary_directory_probe) {
  // Prints the parent, because the directory itself has a name that is made up on each run.
  const platform::TempDir probe("probe-");
  std::cout << "temporary directory: " << platform::path_to_utf8(probe.path().parent_path())
            << "\n";
}

// The other variables point to a second directory, so the answer shows which one wins. The child
// runs the probe with --nocapture, as the output of a passing test is not shown otherwise.
HARNESS_TEST(test_tmpdir_holds_the_tests_temporary_directories) {
  const platform::TempDir root("harness-test-tmpdir-");
  const platform::TempDir elsewhere("harness-elsewhere-");
  const std::string other = platform::path_to_utf8(elsewhere.path());
  const auto result = run_program(platform::current_executable(),
                                  {"--exact", "temporary_directory_probe", "--nocapture"},
                                  {{"TEST_TMPDIR", platform::path_to_utf8(root.path())},
                                   {"TMPDIR", other},
                                   {"TMP", other},
                                   {"TEMP", other}});
  harness::require_eq(result.exit_code, kPassed, result.stderr_bytes);
  const std::string mark = "temporary directory: ";
  const auto at = result.stdout_bytes.find(mark);
  harness::require(at != std::string::npos, "the probe ran: " + result.stdout_bytes);
  // Takes the text from the end of the mark to the end of its line.
  const std::string made = result.stdout_bytes.substr(
      at + mark.size(), result.stdout_bytes.find('\n', at) - at - mark.size());
  // Compares the directories themselves and not their spelling, which may differ, for example
  // through a symbolic link.
  harness::require(std::filesystem::equivalent(platform::path_from_utf8(made), root.path()),
                   made + " is TEST_TMPDIR");
}

// Reads the events twice: once line by line as they come, and once through the totals of the last
// event, so that a lost or doubled event shows as a difference between the two.
HARNESS_TEST(json_events_parse_line_by_line_and_their_counts_add_up) {
  // Guarded, and in one process, where the events must pass by the capture of the tests'
  // descriptors instead of landing in it as output of the suite.
  for (const Env& env : {Env{}, Env{{"HARNESS_GUARD", "0"}}}) {
    const std::string mode = env.empty() ? "guarded" : "in one process";
    const auto result = run_sample({"--format", "json", "--test-threads", "2"}, env);
    harness::require_eq(result.exit_code, kFailed, "exit status");
    std::vector<nlohmann::json> events;
    for (const auto& line : lines_of(result.stdout_bytes)) {
      try {
        events.push_back(nlohmann::json::parse(line));
      } catch (const std::exception& error) {
        harness::fail(mode + ": line is not JSON: " + harness::describe(line) + ": " +
                      error.what());
      }
    }
    // At least two, because the first and the last event are looked at separately and must not be
    // the same one.
    harness::require(events.size() >= 2, "events were written");
    const auto& first = events.front();
    const auto& last = events.back();
    harness::require_eq(first.at("event").get<std::string>(), std::string("suite_started"),
                        "first");
    harness::require_eq(first.at("suite").get<std::string>(), std::string("harness_sample_suite"),
                        "suite name");
    harness::require_eq(first.at("count").get<std::size_t>(), kFullRun.size(), "announced count");
    harness::require_eq(last.at("event").get<std::string>(), std::string("suite_finished"), "last");

    std::map<std::string, std::size_t> outcomes;
    std::map<std::string, nlohmann::json> finished;
    std::map<std::string, int> started;
    // Leaves out the first and last event, which belong to the suite and have no test name.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      const auto& event = events[i];
      const auto name = event.at("name").get<std::string>();
      const auto kind = event.at("event").get<std::string>();
      if (kind == "test_started") {
        // A start that comes after the finish of the same test would put the events in the wrong
        // order for a reader that follows them live.
        harness::require(!finished.contains(name), "started before it finished: " + name);
        ++started[name];
      } else {
        harness::require_eq(kind, std::string("test_finished"), mode + ": event kind");
        harness::require(event.at("duration").is_number(), "duration: " + name);
        ++outcomes[event.at("outcome").get<std::string>()];
        finished[name] = event;
      }
    }
    harness::require_eq(finished.size(), kFullRun.size(), "every test finished once");
    // 13 of the 14: the ignored test is reported as finished without a start.
    harness::require_eq(started.size(), kFullRun.size() - 1,
                        "every test but the ignored one started");
    const std::pair<const char*, const char*> counts[] = {
        {"passed", "passed"}, {"failed", "failed"}, {"ignored", "ignored"}, {"skipped", "skipped"}};
    for (const auto& [outcome, member] : counts) {
      // An outcome that did not occur is created with 0 by the lookup, so "skipped" is compared
      // too although the sample has none.
      harness::require_eq(outcomes[outcome], last.at(member).get<std::size_t>(), member);
    }
    // 7, 6 and 1 make the 14 tests of the sample. Counted from the events, this also shows that no
    // test finished twice, as the map by name would hide.
    harness::require_eq(outcomes["passed"] + outcomes["failed"] + outcomes["ignored"],
                        kFullRun.size(), "outcomes add up");
    const auto& failing = finished.at("fails_with_markup");
    harness::require_eq(failing.at("message").get<std::string>(),
                        std::string("broken <on> purpose & \"quoted\""), "message");
    harness::require_eq(
        failing.at("output").get<std::string>(),
        std::string("output of the failing test\nerror output of the failing test\n"),
        "captured output");
    harness::require_eq(failing.at("failure_type").get<std::string>(), std::string("check"),
                        "type");
    harness::require_eq(failing.at("file").get<std::string>() + ":" +
                            std::to_string(failing.at("line").get<unsigned>()),
                        markup_failure_place(), "place of the failed check");
    harness::require(!finished.at("throws_std").contains("file"), "an exception has no place");
    // Held to a fixed number so that a change of the format's version is a decision and does not
    // slip in.
    harness::require_eq(first.at("format_version").get<int>(), 2, "format version");
  }
}

HARNESS_TEST(json_lines_stay_whole_while_tests_write_below_the_streams) {
  // What the sample's test writes with printf, from a thread and from a child: with one test at
  // a time it is that test's output; side by side it is the suite's. Either way each text comes
  // once, and every line of standard output is an event.
  const char* texts[] = {"output of a passing test\n", "printf output\n", "thread output\n",
                         "thread error output\n", "child output\n"};
  // attributed says whether output from below the streams can be told to be the test's, which
  // takes one test at a time.
  struct Case {
    const char* threads;
    bool attributed;
  };
  for (const Case& c : {Case{"1", true}, Case{"2", false}}) {
    const std::string name = std::string(c.threads) + " thread(s)";
    const auto result = run_sample({"--format", "json", "--test-threads", c.threads, "--exact",
                                    "captured_and_passes", "passes"},
                                   {{"HARNESS_SAMPLE_RAW_OUTPUT", "1"}});
    harness::require_eq(result.exit_code, kPassed, name);
    harness::require_eq(result.stderr_bytes, std::string(), name + ": standard error");
    std::string test_output, suite_output;
    for (const auto& line : lines_of(result.stdout_bytes)) {
      // A raw text that got between the events would make its line fail to parse here, which is
      // the damage the test looks for.
      nlohmann::json event;
      try {
        event = nlohmann::json::parse(line);
      } catch (const std::exception& error) {
        harness::fail(name + ": line is not JSON: " + harness::describe(line));
      }
      const auto kind = event.at("event").get<std::string>();
      // A Windows child writes "\r\n" for each "\n".
      if (kind == "suite_output") {
        suite_output += without_carriage_returns(event.at("text").get<std::string>());
      }
      if (kind == "test_finished" && event.at("name") == "captured_and_passes") {
        test_output += without_carriage_returns(event.at("output").get<std::string>());
      }
    }
    for (const std::string text : texts) {
      // The first text reaches its test with two threads as well, the others just when the test
      // runs alone. The rest of the output must then be in the suite's own events.
      const std::string& home = c.attributed || text == texts[0] ? test_output : suite_output;
      // Compares addresses to pick the other of the two strings, so that equal contents make no
      // difference.
      const std::string& other = &home == &test_output ? suite_output : test_output;
      require_contains(home, text, name);
      // The first and the last find at the same place mean that the text stands there once.
      harness::require_eq(home.find(text), home.rfind(text), name + ": once: " + text);
      require_lacks(other, text, name);
    }
  }
}

// One thread makes the marks follow the order of the table. Without the rendezvous pair, 12 of the
// 14 tests are left, and their marks read "..F.FFi.F.FF".
HARNESS_TEST(terse_format_prints_one_character_per_test) {
  const auto result = run_sample_alone({"--format", "terse", "--test-threads", "1"});
  harness::require_eq(result.exit_code, kFailed, "exit status");
  std::string marks;
  for (const auto& [name, status] : kFullRun) {
    if (name.starts_with("rendezvous")) continue;
    // A status that is neither "ok" nor "FAILED" is taken as ignored, the one other kind in the
    // table.
    marks += status == "ok" ? '.' : status == "FAILED" ? 'F' : 'i';
  }
  const auto lines = lines_of(result.stdout_bytes);
  harness::require(lines.size() > 2, "report has lines");
  // at() fails the test by an exception if the report is shorter, and the size is checked first to
  // say so more clearly.
  harness::require_eq(lines.at(1), std::string("running 12 tests"), "heading");
  harness::require_eq(lines.at(2), marks, "one mark per test, in order");
  require_contains(result.stdout_bytes, "---- fails_with_markup ----\n", "failures follow");
}

// The interrupt suite runs with a temporary directory of its own, which must be empty after.
platform::ProcessResult run_interrupted(std::vector<std::string> args,
                                        const std::filesystem::path& temporary) {
  // Set under the names that POSIX and Windows use, so the same call serves both.
  const std::string dir = platform::path_to_utf8(temporary);
  return run_program(platform::path_from_utf8(HARNESS_INTERRUPT_SUITE), std::move(args),
                     {{"TMPDIR", dir}, {"TMP", dir}, {"TEMP", dir}});
}

// One thread, so the second test cannot have started when the interrupt comes: one test is
// interrupted and one is not run.
HARNESS_TEST(interrupted_run_ends_children_removes_sandboxes_and_exits_101) {
  const platform::TempDir temporary("harness-tmp-");
  const platform::TempDir reports("harness-junit-");
  const auto junit = reports.path() / "report.xml";
  const auto result = run_interrupted({"--test-threads", "1", "--exact", "blocks_on_a_child",
                                       "passes", "--junit", platform::path_to_utf8(junit)},
                                      temporary.path());
  harness::require_eq(result.exit_code, kFailed, "exit status");
  const auto tests = reported(result.stdout_bytes);
  harness::require_eq(tests.size(), std::size_t{1}, "only the running test is reported");
  harness::require_eq(tests.at(0).first, std::string("blocks_on_a_child"), "reported test");
  harness::require_eq(tests.at(0).second, std::string("interrupted"), "its status");
  require_contains(
      result.stdout_bytes,
      "test result: INTERRUPTED. 0 passed; 0 failed; 0 ignored; 1 interrupted; 1 not run;",
      "summary");
  // The sleeping grandchild shares the child's output, so the run could end only once it was
  // gone; had it slept its minute out, its words would be in the report.
  require_lacks(result.stdout_bytes, "sleeper woke", "the grandchild was ended");
  // The JUnit report still lists every selected test: the one never started as skipped.
  const std::string xml = read_file(junit);
  // JUnit has no word for an interrupted test, so it counts as an error, and the test that did not
  // start counts as skipped.
  require_contains(xml, "tests=\"2\" failures=\"0\" errors=\"1\" skipped=\"1\"", "JUnit counts");
  // The line is that of "passes" in the interrupt suite's source and has to follow it.
  require_contains(xml,
                   "<testcase name=\"passes\" classname=\"harness_interrupt_suite\" "
                   "time=\"0.000\" file=\"tests/unit/harness/interrupt_suite.cpp\" "
                   "line=\"56\">\n      <skipped message=\"not run: interrupted\"/>",
                   "JUnit lists the test never started");
  // An interrupted test still has to clear away its own directories; the suite got a temporary
  // directory of its own so that one left behind can be seen.
  harness::require_eq(std::distance(std::filesystem::directory_iterator(temporary.path()),
                                    std::filesystem::directory_iterator()),
                      std::ptrdiff_t{0}, "nothing is left in the temporary directory");
}

HARNESS_TEST(second_interrupt_exits_at_once_with_the_reports) {
  const platform::TempDir temporary("harness-tmp-");
  const platform::TempDir reports("harness-junit-");
  const auto junit = reports.path() / "report.xml";
  // The report goes to a separate directory, apart from the temporary one, so that it can be read
  // after the suite was cut off.
  const auto result = run_interrupted(
      {"--exact", "ignores_the_first_interrupt", "--junit", platform::path_to_utf8(junit)},
      temporary.path());
  harness::require_eq(result.exit_code, kFailed, "exit status");
  require_contains(result.stderr_bytes, "interrupted twice", "says why it ends");
  // It did not wait, but the reports are whole, with the running test interrupted.
  require_contains(result.stdout_bytes,
                   "test result: INTERRUPTED. 0 passed; 0 failed; 0 ignored; 1 interrupted;",
                   "summary");
  // The file has to be written before the process ends, though the test itself was not waited for.
  require_contains(read_file(junit), "<error type=\"interrupted\"", "JUnit report");
}

#ifdef HARNESS_CTEST_COMMAND
HARNESS_TEST(ctest_sees_each_test_with_its_result) {
  // The rendezvous pair cannot meet when each test runs in a process of its own.
  const auto result = run_program(
      platform::path_from_utf8(HARNESS_CTEST_COMMAND),
      {"--test-dir", HARNESS_SAMPLE_CTEST_DIR, "-E", "rendezvous", "-j2", "--no-tests=error"});
  // CTest exits with 8 when tests failed, unlike the 101 of the suites themselves.
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{8}, "ctest's status");
  // "  3/14 Test  #3: sample.expected_failure_but_passes ....***Failed    0.00 sec"
  std::map<std::string, std::string> seen;
  for (const auto& line : lines_of(result.stdout_bytes)) {
    // The blank and "sample." are 8 characters, so the name begins 8 after the find and runs to
    // the next blank.
    const auto at = line.find(" sample.");
    // CTest also names tests as it starts them and in its closing list of failures. Those lines do
    // not have the word "Test" and would otherwise be counted a second time.
    if (at == std::string::npos || line.find("Test") == std::string::npos) continue;
    const auto end = line.find(' ', at + 1);
    const std::string name = line.substr(at + 8, end - at - 8);
    // A line with neither word is taken as a failure, so an unexpected result cannot pass for a
    // good one.
    const std::string verdict = line.find("Passed") != std::string::npos     ? "ok"
                                : line.find("Disabled") != std::string::npos ? "disabled"
                                                                             : "failed";
    harness::require(seen.emplace(name, verdict).second, "reported once: " + name);
  }
  for (const auto& [name, status] : kFullRun) {
    if (name.starts_with("rendezvous")) continue;
    const std::string want = status == "ok" ? "ok" : status == "FAILED" ? "failed" : "disabled";
    harness::require(seen.contains(name), "CTest runs " + name);
    harness::require_eq(seen.at(name), want, name);
  }
  // All rows but the rendezvous pair, so 12: a test that CTest ran without it being in the table
  // would make the count too high.
  harness::require_eq(seen.size(), kFullRun.size() - 2, "one CTest test per row");
}
#endif

namespace {

// How a run's tests are carried out: on threads, on threads in this very process, and each in a
// process of its own.
const std::pair<const char*, std::vector<std::string>> kModes[] = {
    {"threads", {"--test-threads", "1"}},
    {"unguarded", {"--test-threads", "1"}},
    {"isolated", {"--isolate", "--test-threads", "1"}},
};

// "threads" and "unguarded" have the same arguments and differ here alone; the other two modes get
// no variables.
Env mode_env(std::string_view mode) {
  if (mode == "unguarded") return {{"HARNESS_GUARD", "0"}};
  return {};
}

}  // namespace

// Five tests are selected, so stopping at the third leaves 2 and stopping at the fourth leaves 1.
// Both limits are tried in each of the modes, which have to agree.
HARNESS_TEST(fail_fast_and_max_fail_stop_starting_tests_and_say_why) {
  // In the order they run: the third fails first, the fourth second.
  const std::vector<std::string> tests = {"--exact",        "captured_and_passes",
                                          "passes",         "returns_failed_outcome",
                                          "throws_non_std", "throws_std"};
  struct Case {
    std::vector<std::string> args;
    std::size_t reported;
    const char* notice;
    const char* reason;
  };
  const Case cases[] = {
      {{"--fail-fast"},
       3,
       "test returns_failed_outcome failed; the run stops at its first failure: 2 tests did not "
       "run\n",
       "not run: the run stopped at its first failure"},
      {{"--max-fail", "2"},
       4,
       "test throws_non_std failed; the run stops at 2 failed tests: 1 test did not run\n",
       "not run: the run stopped at 2 failed tests"},
  };
  const platform::TempDir dir("harness-fail-fast-");
  // The same path for each run: a report is replaced by the next, so the reason found in it
  // belongs to the run just made.
  const auto junit = dir.path() / "report.xml";
  for (const auto& [mode, mode_args] : kModes) {
    for (const Case& c : cases) {
      auto args = tests;
      args.insert(args.end(), mode_args.begin(), mode_args.end());
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"--junit", platform::path_to_utf8(junit)});
      const auto result = run_sample(args, mode_env(mode));
      const std::string context = std::string(mode) + " " + c.args.front();
      harness::require_eq(result.exit_code, kFailed, context);
      harness::require_eq(reported(result.stdout_bytes).size(), c.reported, context);
      require_contains(result.stdout_bytes, c.notice, context);
      // Built from the number reported, so the notice, the summary and the report lines are held
      // to one another.
      require_contains(result.stdout_bytes,
                       "0 interrupted; " + std::to_string(5 - c.reported) + " not run;", context);
      // The tests that were kept from starting stand in the JUnit file as skipped, with the reason
      // for the stop.
      require_contains(read_file(junit), std::string("<skipped message=\"") + c.reason, context);
    }
  }
}

// Each round runs the whole selection again in the suite's own order, not in that of the
// arguments: in the --until-fail case throws_non_std comes before throws_std, fails first and
// leaves 1 test not run. With --repeat as well, the number is the upper end.
HARNESS_TEST(repeat_runs_the_tests_round_after_round_and_until_fail_stops_at_a_failure) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::int32_t> status;
    const char* heading;
    const char* reported;
    const char* summary;
  };
  const Case cases[] = {
      {{"--repeat", "3", "--exact", "passes", "captured_and_passes"},
       kPassed,
       "running 2 tests 3 times over\n",
       "captured_and_passes,passes,captured_and_passes,passes,captured_and_passes,passes,",
       "test result: ok. 6 passed; 0 failed;"},
      {{"--repeat", "2", "--exact", "passes", "throws_std"},
       kFailed,
       "running 2 tests 2 times over\n",
       "passes,throws_std,passes,throws_std,",
       "test result: FAILED. 2 passed; 2 failed;"},
      {{"--until-fail", "--exact", "passes", "throws_std", "throws_non_std"},
       kFailed,
       "running 3 tests round after round until one fails\n",
       "passes,throws_non_std,",
       "1 passed; 1 failed; 0 ignored; 0 interrupted; 1 not run;"},
      {{"--until-fail", "--repeat", "4", "--exact", "passes"},
       kPassed,
       "running 1 test 4 times over\n",
       "passes,passes,passes,passes,",
       "test result: ok. 4 passed;"},
  };
  for (const auto& [mode, mode_args] : kModes) {
    for (const Case& c : cases) {
      auto args = c.args;
      args.insert(args.end(), mode_args.begin(), mode_args.end());
      const auto result = run_sample(args, mode_env(mode));
      const std::string context = std::string(mode) + " " + joined(c.args);
      harness::require_eq(result.exit_code, c.status, context);
      require_contains(result.stdout_bytes, c.heading, context);
      // The names in order show the rounds one after another; the summary alone could not tell
      // them from a test repeated on its own.
      harness::require_eq(joined(names_of(reported(result.stdout_bytes))), std::string(c.reported),
                          context);
      require_contains(result.stdout_bytes, c.summary, context);
    }
  }
}

HARNESS_TEST(json_events_name_the_rounds_and_give_each_run_its_events) {
  const auto result = run_sample({"--format", "json", "--repeat", "2", "--exact", "passes"});
  harness::require_eq(result.exit_code, kPassed, "status");
  std::vector<std::string> events;
  for (const std::string& line : lines_of(result.stdout_bytes)) {
    const auto event = nlohmann::json::parse(line);
    events.push_back(event.at("event").get<std::string>());
    if (events.back() == "suite_started") {
      // A missing member reads as 1, so an event that does not name the rounds fails here and does
      // not throw.
      harness::require_eq(event.value("rounds", 1), 2, "rounds in " + line);
    }
  }
  // Two rounds have a start and a finish each, but they share one pair of suite events.
  harness::require_eq(joined(events),
                      std::string("suite_started,test_started,test_finished,test_started,"
                                  "test_finished,suite_finished,"));
}

// A filter that matches nothing is most often a spelling mistake and must not pass as a run
// without failures. An empty shard is different: "passes" is a test, and it merely falls to the
// other of the two shards. "passe" fails in a shard as well, as no shard has it.
HARNESS_TEST(a_run_whose_filters_select_no_test_fails_unless_allowed_or_its_shard_is_empty) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::int32_t> status;
    const char* error;  // empty: the run goes ahead
  };
  const Case cases[] = {
      {{"no_such_test"},
       kFailed,
       "error: no test matches 'no_such_test' (14 filtered out); pass --allow-no-tests to let a "
       "run without tests pass\n"},
      {{"--exact", "passe", "--isolate"}, kFailed, "error: no test matches 'passe'"},
      {{"--ignored", "--skip", "ignored"}, kFailed, "error: no test is selected (14 filtered"},
      {{"no_such_test", "--allow-no-tests"}, kPassed, ""},
      {{"--exact", "passes", "--shard", "2/2"}, kPassed, ""},
      {{"--exact", "passe", "--shard", "2/2"}, kFailed, "error: no test matches 'passe'"},
  };
  for (const Case& c : cases) {
    const auto result = run_sample(c.args);
    const std::string context = joined(c.args);
    harness::require_eq(result.exit_code, c.status, context);
    // No error expected means that the run went ahead and said that it had no tests.
    if (*c.error == '\0') {
      require_contains(result.stdout_bytes, "running 0 tests\n", context);
    } else {
      require_contains(result.stderr_bytes, c.error, context);
      require_lacks(result.stdout_bytes, "running", context);
    }
  }
  // A listing has nothing that could be mistaken for tests that passed, so an empty one is no
  // failure.
  harness::require_eq(run_sample({"--list", "no_such_test"}).exit_code, kPassed,
                      "an empty list is no run");
}

HARNESS_TEST(report_slowest_lists_the_slowest_tests_with_their_durations_before_the_summary) {
  const std::vector<std::string> tests = {"--exact", "passes", "throws_std", "captured_and_passes",
                                          "ignored_with_reason"};
  for (const auto& [mode, mode_args] : kModes) {
    auto args = tests;
    args.insert(args.end(), mode_args.begin(), mode_args.end());
    const auto plain = run_sample(args, mode_env(mode));
    // The same run without the option first, to see that the list has to be asked for.
    require_lacks(plain.stdout_bytes, "slowest", std::string(mode) + ": listed by default");
    args.insert(args.end(), {"--report-slowest", "2"});
    const auto result = run_sample(args, mode_env(mode));
    const auto lines = lines_of(result.stdout_bytes);
    const auto heading = std::ranges::find(lines, std::string("slowest tests:"));
    // Makes sure that the four lines after the heading exist before they are read: two tests, an
    // empty line and the summary.
    harness::require(heading != lines.end() && lines.end() - heading > 4,
                     std::string(mode) + ": no list of the slowest in " + result.stdout_bytes);
    std::vector<double> durations;
    for (auto line = heading + 1; line != heading + 3; ++line) {
      // A line has the duration in seconds, an "s", two blanks and then the name, so the number is
      // what stands before this mark.
      const auto seconds = line->find("s  ");
      harness::require(seconds != std::string::npos, "no duration in " + *line);
      durations.push_back(std::stod(line->substr(0, seconds)));
      // The fourth selected test is ignored and did not run, so it has no duration and must not be
      // listed.
      harness::require(line->ends_with("  passes") || line->ends_with("  throws_std") ||
                           line->ends_with("  captured_and_passes"),
                       "not a test that ran: " + *line);
    }
    // Equal durations are allowed, since tests this short can be printed with the same number.
    harness::require(durations[0] >= durations[1], "the slowest comes first");
    // An empty line where a third test would stand shows that the list keeps to the 2 that were
    // asked for.
    harness::require_eq(*(heading + 3), std::string(""), std::string(mode) + ": more than 2");
    harness::require(heading[4].starts_with("test result: FAILED."), "the summary comes last");
  }
}
