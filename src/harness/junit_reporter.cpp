/*
 * Gathers a test run into one JUnit XML report and writes it when the run finishes. run_started
 * must come first: it notes the start time, the selected tests and the run's settings as
 * properties. test_finished then adds a case per result and remembers which test it was for, and
 * run_finished adds the selected tests that never finished before it builds and writes the
 * document. Tests are remembered by descriptor address, so the descriptors have to stay in place
 * until run_finished returns.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/host.hpp"
#include "reporter.hpp"
#include "xml_text.hpp"

namespace harness {
namespace {

std::string in_seconds(std::chrono::duration<double> elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", elapsed.count());
  return text;
}

// A moment as XML's dateTime in UTC without a zone, as JUnit readers expect it.
std::string timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Midnight of that day; what is left after subtracting it is the time of day. Rounding down in
  // both steps keeps the parts in range: 23:59:59.9 stays 23:59:59 on the same day.
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(when - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string attribute(std::string_view name, std::string_view value) {
  // Starts with a blank so that calls can be chained after an element's name. Only the value is
  // escaped; the name has to be valid XML as it stands.
  return " " + std::string(name) + "=\"" + xml_escape(value) + "\"";
}

class JunitReporter final : public Reporter {
 public:
  JunitReporter(std::filesystem::path path, std::string suite)
      : path_(std::move(path)), suite_(std::move(suite)) {}

  void run_started(const RunStart& start) override {
    started_at_ = std::chrono::system_clock::now();
    selected_ = start.tests;
    if (start.shuffle_seed)
      properties_.emplace_back("shuffle_seed", std::to_string(*start.shuffle_seed));
    // One property per pattern, so the name "filter" can occur more than once; properties_ is a
    // list of pairs, which keeps such repeats where a map would not.
    for (const std::string& filter : start.filters) properties_.emplace_back("filter", filter);
    for (const std::string& skip : start.skips) properties_.emplace_back("skip", skip);
    if (start.exact) properties_.emplace_back("exact", "true");
    properties_.emplace_back(
        "shard", std::to_string(start.shard_index) + "/" + std::to_string(start.shard_count));
  }

  void test_finished(const TestResult& result) override {
    finished_.insert(result.test);
    // Filled by position, so this list has to follow the order of Case's fields.
    Case c{result.test->name,
           result.status,
           result.message,
           result.output.of(StandardStream::out),
           result.output.of(StandardStream::err),
           result.elapsed,
           result.failure_type,
           {}};
    // An ignored test that carries a reason reports that reason in place of the result's own
    // message.
    if (result.status == Status::ignored && result.test->ignore_reason != nullptr) {
      c.message = result.test->ignore_reason;
    }
    if (result.failed_at) {
      c.where = result.failed_at->file + ":" + std::to_string(result.failed_at->line);
    }
    cases_.push_back(std::move(c));
  }

  void run_finished(const RunSummary& summary) override {
    // Every selected test appears: those an interruption or a crash kept from starting as
    // skipped.
    for (const TestDescriptor* test : selected_) {
      if (finished_.contains(test)) continue;
      // Stored as ignored, which puts them among the skipped cases. This has to happen before
      // document(), whose test total is the size of cases_.
      cases_.push_back(
          {test->name, Status::ignored, "not run: " + summary.not_run_reason, {}, {}, {}, {}, {}});
    }
    write(document(summary));
  }

 private:
  struct Case {
    std::string name;
    Status status;
    std::string message, output, error_output;
    std::chrono::duration<double> elapsed;
    std::string failure_type;
    std::string where;  // file:line of the failed check, if known
  };

  std::string document(const RunSummary& summary) const {
    // Taken as the remainder so that it covers the ignored tests and those not run alike: 10 cases
    // with 6 passed, 2 failed and 1 interrupted leave 1. The arithmetic is unsigned, so the
    // summary must not count a test that has no case here.
    const std::size_t skipped =
        cases_.size() - summary.passed - summary.failed - summary.interrupted;
    // A test that ended the process is an error rather than a failed check.
    const auto errors = static_cast<std::size_t>(std::ranges::count_if(cases_, is_error));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    // Crashed and exited tests move from failures to errors: with 2 failed, 1 of them crashed, and
    // 1 interrupted, failures is 1 and errors is 2.
    xml += "  <testsuite" + attribute("name", suite_) +
           attribute("tests", std::to_string(cases_.size())) +
           attribute("failures", std::to_string(summary.failed - errors)) +
           attribute("errors", std::to_string(summary.interrupted + errors)) +
           attribute("skipped", std::to_string(skipped)) +
           attribute("time", in_seconds(summary.elapsed)) +
           attribute("timestamp", timestamp(started_at_)) +
           attribute("hostname", platform::host_name()) + ">\n";
    xml += "    <properties>\n";
    for (const auto& [name, value] : properties_) {
      xml += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
    }
    xml += "    </properties>\n";
    for (const Case& c : cases_) xml += testcase(c);
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
  }

  std::string testcase(const Case& c) const {
    std::string xml = "    <testcase" + attribute("name", c.name) + attribute("classname", suite_) +
                      attribute("time", in_seconds(c.elapsed)) + ">\n";
    switch (c.status) {
      case Status::passed:
        break;
      case Status::failed: {
        // The place first, as readers that show only the text's first line expect.
        const std::string text = c.where.empty() ? c.message : "at " + c.where + "\n" + c.message;
        // Chosen by the same check as the suite's totals, so the elements and the counts agree.
        const std::string element = is_error(c) ? "error" : "failure";
        xml += "      <" + element + attribute("type", c.failure_type) +
               attribute("message", c.message) + ">" + xml_escape(text) + "</" + element + ">\n";
        break;
      }
      case Status::interrupted:
        xml += "      <error" + attribute("type", "interrupted") + attribute("message", c.message) +
               "/>\n";
        break;
      case Status::ignored:
        xml += c.message.empty() ? "      <skipped/>\n"
                                 : "      <skipped" + attribute("message", c.message) + "/>\n";
        break;
    }
    if (!c.output.empty()) xml += "      <system-out>" + xml_escape(c.output) + "</system-out>\n";
    if (!c.error_output.empty()) {
      xml += "      <system-err>" + xml_escape(c.error_output) + "</system-err>\n";
    }
    return xml + "    </testcase>\n";
  }

  static bool is_error(const Case& c) {
    return c.status == Status::failed && (c.failure_type == kCrashed || c.failure_type == kExited);
  }

  // Readers never see half a report: the text goes to a file beside the target first.
  void write(const std::string& xml) const { platform::replace_file(path_, xml); }

  std::filesystem::path path_;
  std::string suite_;
  std::chrono::system_clock::time_point started_at_;
  std::vector<const TestDescriptor*> selected_;
  std::unordered_set<const TestDescriptor*> finished_;
  std::vector<std::pair<std::string, std::string>> properties_;
  // In the order the tests finished, then those not run in the order selected.
  std::vector<Case> cases_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::filesystem::path path, std::string suite) {
  return std::make_unique<JunitReporter>(std::move(path), std::move(suite));
}

}  // namespace harness
