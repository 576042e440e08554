#include "console_reporter.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace harness {
namespace {

std::string with_newline(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

// "at {file}:{line}" on a line of its own, or nothing where the place is not known.
std::string place_line(const std::optional<SourcePlace>& at) {
  return at ? "at " + at->file + ":" + std::to_string(at->line) + '\n' : std::string();
}

}  // namespace

void ConsoleReporter::run_started(const RunStart& start) {
  const std::size_t count = start.tests.size();
  out_ << "\nrunning " << count << (count == 1 ? " test" : " tests");
  if (start.rounds == 0) out_ << " round after round until one fails";
  if (start.rounds > 1) out_ << ' ' << start.rounds << " times over";
  if (start.shuffle_seed)
    out_ << " in shuffled order (--shuffle-seed " << *start.shuffle_seed << ')';
  out_ << '\n';
  push();
}

void ConsoleReporter::test_finished(const TestResult& result) {
  write_result(result);
  if (slowest_ != 0 && result.status != Status::ignored) {
    durations_.emplace_back(result.elapsed, result.test->name);
  }
  if (result.status == Status::failed || result.status == Status::interrupted) {
    std::string report;
    if (result.failures.empty()) {
      report = with_newline(result.message) + place_line(result.failed_at);
    } else {
      for (const CheckFailure& failure : result.failures) {
        report += with_newline(failure.message) + place_line(failure.at);
      }
    }
    failures_.push_back({result.test->name, std::move(report), result.output.all()});
  }
  push();
}

void ConsoleReporter::test_notice(const TestDescriptor& test, std::string_view text) {
  end_line();
  out_ << "test " + std::string(test.name) + " " + std::string(text) + '\n';
  out_.flush();
}

// Output no test owns goes out as it came, as it would have uncaptured.
void ConsoleReporter::suite_output(StandardStream, std::string_view text) {
  end_line();
  out_ << text;
  push();
}

void ConsoleReporter::run_finished(const RunSummary& summary) {
  end_line();
  if (!failures_.empty()) {
    out_ << "\nfailures:\n";
    for (const Failure& failure : failures_) {
      out_ << "\n---- " << failure.name << " ----\n" << failure.report;
      if (!failure.output.empty()) {
        out_ << "---- " << failure.name << " output ----\n" << with_newline(failure.output);
      }
    }
    out_ << "\nfailures:\n";
    for (const Failure& failure : failures_) out_ << "    " << failure.name << '\n';
  }
  write_slowest();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2fs", summary.elapsed.count());
  const bool interrupted = summary.interrupted_run;
  out_ << "\ntest result: "
       << (interrupted           ? paint("INTERRUPTED", kRed)
           : summary.failed == 0 ? paint("ok", kGreen)
                                 : paint("FAILED", kRed))
       << ". " << summary.passed << " passed";
  if (summary.flaky != 0) out_ << " (" << summary.flaky << " flaky)";
  out_ << "; " << summary.failed << " failed; " << summary.ignored << " ignored; ";
  // Only where some did, so that a run without skips reads as it always has.
  if (summary.skipped != 0) out_ << summary.skipped << " skipped; ";
  if (interrupted || summary.not_run != 0) {
    out_ << summary.interrupted << " interrupted; " << summary.not_run << " not run; ";
  }
  out_ << summary.filtered_out << " filtered out; finished in " << elapsed << "\n\n";
  out_.flush();
}

// One write per line keeps the lines whole while --nocapture output runs alongside.
void ConsoleReporter::write_result(const TestResult& result) {
  std::string line = "test " + std::string(result.test->name) + " ... ";
  switch (result.status) {
    case Status::passed:
      line += is_flaky(result)
                  ? paint("FLAKY " + std::to_string(result.failed_attempts.size() + 1) + "/" +
                              std::to_string(result.max_attempts),
                          kYellow)
                  : paint("ok", kGreen);
      break;
    case Status::failed:
      line += paint("FAILED", kRed);
      break;
    case Status::ignored:
      line += paint("ignored", kYellow);
      if (result.test->ignore_reason != nullptr) {
        line += ", " + std::string(result.test->ignore_reason);
      }
      break;
    case Status::interrupted:
      line += paint("interrupted", kRed);
      break;
    case Status::skipped:
      line += paint("skipped", kYellow) + (result.message.empty() ? "" : ", " + result.message);
      break;
  }
  out_ << line + '\n';
}

// The slowest first; a test run more than once (--repeat, --retries) stands once a run.
void ConsoleReporter::write_slowest() {
  if (durations_.empty()) return;
  const auto shown = std::min(slowest_, durations_.size());
  std::partial_sort(durations_.begin(), durations_.begin() + static_cast<std::ptrdiff_t>(shown),
                    durations_.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  out_ << "\nslowest tests:\n";
  for (std::size_t i = 0; i < shown; ++i) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%8.3fs", durations_[i].first.count());
    out_ << elapsed << "  " << durations_[i].second << '\n';
  }
}

std::string ConsoleReporter::paint(std::string_view text, std::string_view color) const {
  if (!color_) return std::string(text);
  return std::string(color) + std::string(text) + std::string(kReset);
}

void ConsoleReporter::push() {
  if (interactive_) out_.flush();
}

std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive,
                                                std::size_t slowest) {
  return std::make_unique<ConsoleReporter>(out, color, interactive, slowest);
}

}  // namespace harness
