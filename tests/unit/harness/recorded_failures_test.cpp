// A test that records several failures with expect_* checks fails once it ends, with every
// failure in order and each with its place: on the console (in one process and isolated), in
// JUnit and in the JSON events.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"

namespace {

// The path is relative to the source root and is also the spelling the reports must show, since
// place_of builds its results from it.
constexpr const char* kSource = "tests/unit/harness/recorded_suite.cpp";

// "file:line" of the check marked "line:{mark}" in the suite's source.
std::string place_of(const std::string& mark) {
  // The file is read on the first call and kept for later ones. Looking the marks up in the source
  // means that lines can be added to the suite without touching the expected texts here.
  static const std::string source = test_support::read_file(
      platform::path_from_utf8(HARNESS_SOURCE_ROOT) / platform::path_from_utf8(kSource));
  std::istringstream lines(source);
  unsigned number = 1;
  for (std::string line; std::getline(lines, line); ++number) {
    // The mark has to end its line, with nothing after it, so "first" is found only where a line
    // closes with "// line:first". The first such line wins.
    if (line.ends_with("// line:" + mark))
      return std::string(kSource) + ":" + std::to_string(number);
  }
  // A mark that was renamed or lost is reported by name here, rather than as a puzzling mismatch
  // in some report.
  harness::fail("no check is marked " + mark);
}

platform::ProcessResult run_suite(std::vector<std::string> args) {
  // Both variables are passed as empty, so that values set for the outer run do not alter the
  // thread count or the coloring of the inner one.
  const platform::ProcessSpec spec{platform::path_from_utf8(HARNESS_RECORDED_SUITE),
                                   std::move(args),
                                   {{"HARNESS_TEST_THREADS", ""}, {"NO_COLOR", ""}}};
  platform::ProcessResult result =
      harness::step("run the recorded suite", [&] { return platform::run_captured_whole(spec); });
  // On Windows the C runtime writes "\r\n" for each newline; the expected texts have "\n" alone.
  std::erase(result.stdout_bytes, '\r');
  // Each caller selects at least one failing test, so 101 is the right status every time. A suite
  // that passed, or ended without an exit code, is caught here, and callers need not check again.
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{101}, "exit status");
  return result;
}

// The console's report of the test that recorded two failures before a require ended it.
std::string two_then_a_require() {
  // The heading comes once, then each message with its own place after it. The text is matched as
  // one piece, so a missing failure, a changed order or anything in between breaks the match.
  return "---- records_two_then_a_require_ends_it ----\n"
         "assertion `left == right` failed: first\n  left: 1\n right: 2\nat " +
         place_of("first") + "\nexpected to find \"x\" in \"abc\"\nat " + place_of("second") +
         "\nassertion failed: the last one\nat " + place_of("third") + "\n";
}

}  // namespace

HARNESS_TEST(console_shows_every_recorded_failure_in_order_with_its_place) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The report must read the same whether the tests share a process or run isolated, where the
  // failures have to reach the report from another process.
  const Case cases[] = {{"threads", {"--test-threads", "2"}}, {"isolated", {"--isolate"}}};
  for (const Case& c : cases) {
    const auto result = run_suite(c.args);
    const std::string& out = result.stdout_bytes;
    harness::require_contains(out, two_then_a_require(), c.name);
    // What the test printed follows in a section of its own, after the failures; "went on" shows
    // that the failed expectation did not end the test.
    harness::require_contains(out,
                              "---- records_one_and_returns ----\nassertion `left < right` "
                              "failed\n  left: 2\n right: 1\nat " +
                                  place_of("only") +
                                  "\n---- records_one_and_returns output ----\nwent on\n",
                              c.name);
    // The recorded check keeps its place and comes before the exception, which has no "at" line; a
    // blank line follows at once.
    harness::require_contains(out,
                              "---- records_one_then_throws ----\nassertion failed: 1 + 1 == 3\n"
                              "  left: 2\n right: 3\nat " +
                                  place_of("before_throw") + "\nstd::runtime_error: boom\n\n",
                              c.name);
    harness::require_lacks(out, "not reached", c.name);
    harness::require_contains(out, "test expects_that_hold ... ok", c.name);
    // Tests are counted, not failures: the one with three recorded failures adds one to the three
    // failed.
    harness::require_contains(out, "1 passed; 3 failed;", c.name);
  }
}

HARNESS_TEST(json_events_list_every_recorded_failure) {
  const auto result = run_suite({"--format", "json"});
  // Events are kept by test name, because the order in which tests finish is not fixed.
  std::map<std::string, nlohmann::json> finished;
  std::istringstream lines(result.stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    // Every line of standard output has to be JSON in this format; parse throws on anything else,
    // which fails the test.
    const auto event = nlohmann::json::parse(line);
    if (event.at("event") == "test_finished") finished[event.at("name")] = event;
  }
  const auto& test = finished.at("records_two_then_a_require_ends_it");
  harness::require_eq(test.at("failure_type").get<std::string>(), "check");
  // The event's own message joins all the messages with newlines and leaves out the places, which
  // are in the failures list.
  harness::require_eq(test.at("message").get<std::string>(),
                      "assertion `left == right` failed: first\n  left: 1\n right: 2\n"
                      "expected to find \"x\" in \"abc\"\nassertion failed: the last one");
  harness::require_eq(
      test.at("file").get<std::string>() + ":" + std::to_string(test.at("line").get<unsigned>()),
      place_of("first"), "the first failure's place");
  std::vector<std::string> failures;
  for (const auto& failure : test.at("failures")) {
    // Twelve characters of each message are enough to tell the three apart: "assertion `l",
    // "expected to " and "assertion fa".
    failures.push_back(failure.at("file").get<std::string>() + ":" +
                       std::to_string(failure.at("line").get<unsigned>()) + " " +
                       failure.at("message").get<std::string>().substr(0, 12));
  }
  harness::require_eq(failures, std::vector<std::string>{place_of("first") + " assertion `l",
                                                         place_of("second") + " expected to ",
                                                         place_of("third") + " assertion fa"});
  const auto& thrown = finished.at("records_one_then_throws");
  // The exception decides the type of the whole test although a check failed before it; the list
  // still holds both, in the order they happened.
  harness::require_eq(thrown.at("failure_type").get<std::string>(), "exception");
  harness::require_eq(thrown.at("failures").size(), std::size_t{2});
  harness::require(!thrown.at("failures")[1].contains("file"), "an exception has no place");
  harness::require(!finished.at("expects_that_hold").contains("failures"), "passed: no list");
}

HARNESS_TEST(junit_failure_holds_every_recorded_failure_with_its_place) {
  // The directory object has to live until the report has been read back.
  const platform::TempDir dir("harness-recorded-");
  const auto path = dir.path() / "report.xml";
  run_suite({"--junit", platform::path_to_utf8(path)});
  const std::string xml = test_support::read_file(path);
  // In the attribute, newlines and quotes must be written as &#10; and &quot;, since an XML parser
  // turns a raw newline there into a space. In the body each place stands before its message, the
  // reverse of the console's order.
  harness::require_contains(
      xml,
      "<failure type=\"check\" message=\"assertion `left == right` failed: first&#10;  left: "
      "1&#10; right: 2&#10;expected to find &quot;x&quot; in &quot;abc&quot;&#10;assertion "
      "failed: the last one\">at " +
          place_of("first") +
          "&#10;assertion `left == right` failed: first&#10;  left: 1&#10; right: 2&#10;at " +
          place_of("second") + "&#10;expected to find &quot;x&quot; in &quot;abc&quot;&#10;at " +
          place_of("third") + "&#10;assertion failed: the last one</failure>");
}

// Run again (isolated, --retries), each attempt keeps its own list: the JSON events' failed
// attempts and JUnit's first failure and rerun alike.
HARNESS_TEST(a_rerun_test_lists_every_recorded_failure_of_each_attempt) {
  const platform::TempDir dir("harness-recorded-");
  const auto path = dir.path() / "report.xml";
  // One retry gives two attempts, and both fail: the first goes to the list of failed attempts,
  // the second is the final result.
  const auto result =
      run_suite({"--isolate", "--retries", "1", "--format", "json", "--junit",
                 platform::path_to_utf8(path), "records_two_then_a_require_ends_it"});
  std::optional<nlohmann::json> finished;
  std::istringstream lines(result.stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line);
    if (event.at("event") == "test_finished") finished = std::move(event);
  }
  harness::require(finished.has_value(), "a test_finished event");
  const auto& attempts = finished->at("failed_attempts");
  // The last attempt is the event's own result and is not repeated in the list, hence one entry
  // for two attempts.
  harness::require_eq(attempts.size(), std::size_t{1}, "failed attempts");
  std::vector<std::string> places;
  // If the list were missing, the empty array would leave places empty, and the comparison below
  // would report that instead of a JSON exception.
  for (const auto& failure : attempts[0].value("failures", nlohmann::json::array())) {
    places.push_back(failure.at("file").get<std::string>() + ":" +
                     std::to_string(failure.at("line").get<unsigned>()));
  }
  harness::require_eq(
      places, std::vector<std::string>{place_of("first"), place_of("second"), place_of("third")},
      "the failed attempt's failures");

  const std::string xml = test_support::read_file(path);
  // The text stops at the "<" of the closing tag, so nothing may follow the last message. Joined
  // with what precedes it in the two checks below, it pins the whole content of each element.
  const std::string every_failure =
      "at " + place_of("first") +
      "&#10;assertion `left == right` failed: first&#10;  left: 1&#10; right: 2&#10;at " +
      place_of("second") + "&#10;expected to find &quot;x&quot; in &quot;abc&quot;&#10;at " +
      place_of("third") + "&#10;assertion failed: the last one<";
  harness::require_contains(xml, "\">" + every_failure + "/failure>", "the first attempt");
  // The second attempt is reported in a stackTrace element, with the same text as the first
  // attempt's failure.
  harness::require_contains(xml, "<stackTrace>" + every_failure + "/stackTrace>", "the rerun");
}
