#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/host.hpp"
#include "platform/text.hpp"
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
    for (const std::string& filter : start.filters) properties_.emplace_back("filter", filter);
    for (const std::string& skip : start.skips) properties_.emplace_back("skip", skip);
    if (start.exact) properties_.emplace_back("exact", "true");
    properties_.emplace_back(
        "shard", std::to_string(start.shard_index) + "/" + std::to_string(start.shard_count));
  }

  void test_finished(const TestResult& result) override {
    finished_.insert(result.test);
    std::vector<Run> runs;
    for (const FailedAttempt& attempt : result.failed_attempts) {
      runs.push_back(run_of(attempt.message, attempt.output, attempt.failure_type,
                            attempt.failed_at, attempt.failures));
    }
    Case c{result.test,
           result.status,
           run_of(result.message, result.output, result.failure_type, result.failed_at,
                  result.failures),
           result.elapsed,
           {}};
    if (result.status == Status::ignored && result.test->ignore_reason != nullptr) {
      c.run.message = result.test->ignore_reason;
    }
    if (result.status == Status::failed && !runs.empty()) {
      // As readers of reruns expect: the first failure, then each rerun that failed too.
      runs.push_back(std::move(c.run));
      c.run = std::move(runs.front());
      runs.erase(runs.begin());
    }
    c.other_runs = std::move(runs);
    cases_.push_back(std::move(c));
  }

  void run_finished(const RunSummary& summary) override {
    // Every selected test appears: those an interruption or a crash kept from starting as
    // skipped.
    for (const TestDescriptor* test : selected_) {
      if (finished_.contains(test)) continue;
      cases_.push_back(
          {test, Status::ignored, {"not run: " + summary.not_run_reason, {}, {}, {}, {}}, {}, {}});
    }
    write(document(summary));
  }

 private:
  // One run of a test: what it wrote and, when it failed, why.
  struct Run {
    std::string message, output, error_output;
    FailureType failure_type;
    std::string where;   // file:line of the failed check, if known
    std::string text{};  // what the failure element holds, when it is not made from the above
  };

  struct Case {
    const TestDescriptor* test;
    Status status;
    Run run;
    std::chrono::duration<double> elapsed;
    // With retries: a failed test's reruns, or the failed runs before a flaky test passed.
    std::vector<Run> other_runs;
  };

  static Run run_of(const std::string& message, const CapturedOutput& output, FailureType type,
                    const std::optional<SourcePlace>& at,
                    const std::vector<CheckFailure>& failures) {
    return {message,
            output.of(StandardStream::out),
            output.of(StandardStream::err),
            type,
            at ? at->file + ":" + std::to_string(at->line) : std::string(),
            failures.empty() ? std::string() : failures_text(failures)};
  }

  // The text a failure element holds: the place first, as readers that show only the text's
  // first line expect.
  static std::string failure_text(const Run& run) {
    if (!run.text.empty()) return run.text;
    return run.where.empty() ? run.message : "at " + run.where + "\n" + run.message;
  }

  // Every failure of a test that recorded several, each as failure_text makes one.
  static std::string failures_text(const std::vector<CheckFailure>& failures) {
    std::string text;
    for (const CheckFailure& failure : failures) {
      if (!text.empty()) text += '\n';
      if (failure.at)
        text += "at " + failure.at->file + ":" + std::to_string(failure.at->line) + '\n';
      text += failure.message;
    }
    return text;
  }

  static std::string output_elements(const Run& run, std::string_view indent) {
    std::string xml;
    if (!run.output.empty()) {
      xml += std::string(indent) + "<system-out>" + xml_escape(run.output) + "</system-out>\n";
    }
    if (!run.error_output.empty()) {
      xml +=
          std::string(indent) + "<system-err>" + xml_escape(run.error_output) + "</system-err>\n";
    }
    return xml;
  }

  // A rerun that failed again (prefix "rerun") or a failed run before a pass ("flaky"), as
  // <rerunFailure>, <flakyError>, ...: the text in <stackTrace>, the run's own output beside it.
  static std::string other_run(const Run& run, std::string_view prefix) {
    const std::string element =
        std::string(prefix) + (is_error_type(run.failure_type) ? "Error" : "Failure");
    return "      <" + element + attribute("message", run.message) +
           attribute("type", failure_type_name(run.failure_type)) + ">\n        <stackTrace>" +
           xml_escape(failure_text(run)) + "</stackTrace>\n" + output_elements(run, "        ") +
           "      </" + element + ">\n";
  }

  std::string document(const RunSummary& summary) const {
    const std::size_t skipped =
        cases_.size() - summary.passed - summary.failed - summary.interrupted;
    // A test that ended the process is an error rather than a failed check.
    const auto errors = static_cast<std::size_t>(std::ranges::count_if(cases_, is_error));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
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
    std::string xml = "    <testcase" + attribute("name", c.test->name) +
                      attribute("classname", suite_) + attribute("time", in_seconds(c.elapsed)) +
                      place(*c.test) + ">\n";
    switch (c.status) {
      case Status::passed:
        for (const Run& run : c.other_runs) xml += other_run(run, "flaky");
        break;
      case Status::failed: {
        const std::string element = is_error(c) ? "error" : "failure";
        xml += "      <" + element + attribute("type", failure_type_name(c.run.failure_type)) +
               attribute("message", c.run.message) + ">" + xml_escape(failure_text(c.run)) + "</" +
               element + ">\n";
        for (const Run& run : c.other_runs) xml += other_run(run, "rerun");
        break;
      }
      case Status::interrupted:
        xml += "      <error" + attribute("type", "interrupted") +
               attribute("message", c.run.message) + "/>\n";
        break;
      case Status::ignored:
      case Status::skipped:
        xml += c.run.message.empty()
                   ? "      <skipped/>\n"
                   : "      <skipped" + attribute("message", c.run.message) + "/>\n";
        break;
    }
    xml += output_elements(c.run, "      ");
    return xml + "    </testcase>\n";
  }

  // Where the test stands, for readers that link a case to its source; rows that give no
  // place get none.
  static std::string place(const TestDescriptor& test) {
    if (test.source_file == nullptr || test.start_line == 0) return {};
    return attribute("file", test.source_file) + attribute("line", std::to_string(test.start_line));
  }

  // A test that ended the process is an error rather than a failed check.
  static bool is_error_type(FailureType type) {
    return type == FailureType::crashed || type == FailureType::exited;
  }

  static bool is_error(const Case& c) {
    return c.status == Status::failed && is_error_type(c.run.failure_type);
  }

  // Readers never see half a report: the text goes to a file beside the target first.
  // A report an earlier run left in place would pass for this run's: when this one cannot be
  // written (a full disk, say), that one goes too, and the error says so.
  void write(const std::string& xml) const {
    try {
      platform::replace_file(path_, xml);
    } catch (const std::system_error& error) {
      std::error_code ignored;
      if (!std::filesystem::remove(path_, ignored)) throw;
      throw std::runtime_error(std::string(error.what()) +
                               "; removed the report of an earlier run, " +
                               platform::path_to_utf8(path_) + ", which would pass for this one's");
    }
  }

  std::filesystem::path path_;
  std::string suite_;
  std::chrono::system_clock::time_point started_at_;
  std::vector<const TestDescriptor*> selected_;
  std::unordered_set<const TestDescriptor*> finished_;
  std::vector<std::pair<std::string, std::string>> properties_;
  std::vector<Case> cases_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::filesystem::path path, std::string suite) {
  return std::make_unique<JunitReporter>(std::move(path), std::move(suite));
}

}  // namespace harness
