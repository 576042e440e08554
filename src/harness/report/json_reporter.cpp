/*
 * Writes the run as a stream of JSON objects, one per reporter event, each with an "event" member
 * that tells its kind. Every handler builds its object and hands it to emit(), which ends it with
 * a newline and flushes. Nothing is gathered between events, so a run that breaks off leaves the
 * events sent until then in the stream. Members that would say nothing, such as a seed without
 * shuffling, are left out rather than written empty.
 */
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_text.hpp"
#include "reporter.hpp"

namespace harness {
namespace {

// Raised when an event or member changes meaning or goes away; new members do not raise it.
constexpr int kFormatVersion = 2;

std::string_view outcome_name(Status status) {
  // There is no default case, so a compiler that checks switches over enums can point out a status
  // without a name here.
  switch (status) {
    case Status::passed:
      return "passed";
    case Status::failed:
      return "failed";
    case Status::ignored:
      return "ignored";
    case Status::interrupted:
      return "interrupted";
    case Status::skipped:
      return "skipped";
  }
  return "unknown";
}

std::string_view stream_name(StandardStream stream) {
  return stream == StandardStream::out ? "stdout" : "stderr";
}

class JsonReporter final : public Reporter {
 public:
  JsonReporter(std::ostream& out, std::string suite) : out_(out), suite_(std::move(suite)) {}

  void run_started(const RunStart& start) override {
    Json event = Json::object({{"event", "suite_started"},
                               {"format_version", kFormatVersion},
                               {"suite", suite_},
                               {"count", start.tests.size()}});
    if (start.shuffle_seed) event.add("seed", *start.shuffle_seed);
    // A missing "rounds" means one round. 0 is written too: it stands for round after round until
    // a test fails.
    if (start.rounds != 1) event.add("rounds", start.rounds);
    emit(event);
  }

  void test_started(const TestDescriptor& test) override {
    emit(Json::object({{"event", "test_started"}, {"name", test.name}}));
  }

  void test_finished(const TestResult& result) override {
    Json event = Json::object({{"event", "test_finished"},
                               {"name", result.test->name},
                               {"outcome", outcome_name(result.status)},
                               {"message", result.message},
                               {"output", result.output.all()},
                               {"duration", result.elapsed.count()}});
    add_failure(event, result.failure_type, result.failed_at, result.failures);
    // These members appear only where retries were allowed. The last attempt is the event itself
    // and is not in failed_attempts, hence the + 1: two failed attempts and then a pass, with
    // max_attempts 3, give "attempt" 3 and two entries in "failed_attempts". A pass at the first
    // try gives "attempt" 1 and an empty array.
    if (result.max_attempts > 1) {
      event.add("attempt", result.failed_attempts.size() + 1);
      event.add("max_attempts", result.max_attempts);
      event.add("flaky", is_flaky(result));
      Json attempts = Json::array();
      for (const FailedAttempt& attempt : result.failed_attempts) {
        Json failed = Json::object({{"message", attempt.message},
                                    {"output", attempt.output.all()},
                                    {"duration", attempt.elapsed.count()}});
        // The same helper as for the event itself, so an attempt and a final result describe a
        // failure with the same members.
        add_failure(failed, attempt.failure_type, attempt.failed_at, attempt.failures);
        attempts.push(std::move(failed));
      }
      event.add("failed_attempts", std::move(attempts));
    }
    emit(event);
  }

  void test_notice(const TestDescriptor& test, std::string_view text) override {
    emit(Json::object({{"event", "test_notice"}, {"name", test.name}, {"message", text}}));
  }

  void suite_output(StandardStream stream, std::string_view text) override {
    emit(
        Json::object({{"event", "suite_output"}, {"stream", stream_name(stream)}, {"text", text}}));
  }

  void run_finished(const RunSummary& summary) override {
    Json event = Json::object({{"event", "suite_finished"},
                               {"passed", summary.passed},
                               {"failed", summary.failed},
                               {"ignored", summary.ignored},
                               {"skipped", summary.skipped},
                               {"interrupted", summary.interrupted},
                               {"not_run", summary.not_run},
                               {"interrupted_run", summary.interrupted_run},
                               {"filtered_out", summary.filtered_out},
                               {"duration", summary.elapsed.count()}});
    // Left out when no test could be retried, so that a "flaky" of 0 means retries were allowed
    // but no test needed one to pass.
    if (summary.max_attempts > 1) event.add("flaky", summary.flaky);
    emit(event);
  }

  void flush() override { out_.flush(); }

 private:
  // What kind of failure it was, where its check stands, when known, and every failure that
  // expect_* checks recorded, if any.
  static void add_failure(Json& event, FailureType type, const std::optional<SourcePlace>& at,
                          const std::vector<CheckFailure>& recorded) {
    if (type != FailureType::none) event.add("failure_type", failure_type_name(type));
    add_place(event, at);
    // Without recorded checks there is no "failures" member, and the "message" of the object alone
    // tells what went wrong.
    if (recorded.empty()) return;
    Json failures = Json::array();
    for (const CheckFailure& failure : recorded) {
      Json one = Json::object({{"message", failure.message}});
      add_place(one, failure.at);
      failures.push(std::move(one));
    }
    event.add("failures", std::move(failures));
  }

  static void add_place(Json& event, const std::optional<SourcePlace>& at) {
    // "file" and "line" come together or not at all.
    if (at) {
      event.add("file", at->file);
      event.add("line", at->line);
    }
  }

  // Whole lines, pushed out at once, so a reader following the stream sees each event as it
  // happens.
  void emit(const Json& event) {
    out_ << json_text(event) + '\n';
    out_.flush();
  }

  // Held by reference, not owned: the stream must outlive the reporter.
  std::ostream& out_;
  std::string suite_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out, std::string suite) {
  return std::make_unique<JsonReporter>(out, std::move(suite));
}

}  // namespace harness
