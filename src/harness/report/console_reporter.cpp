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

// How often the live status's text changes at most: often enough to read as live, seldom
// enough that drawing it costs the run nothing.
constexpr std::chrono::milliseconds kRedrawEvery{200};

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
  // Until one fails (no rounds given) the total is not known: 0.
  if (display_) status_.emplace(count * start.rounds, display_->now());
  push();
  draw_status();
}

void ConsoleReporter::test_started(const TestDescriptor& test) {
  if (!status_) return;
  status_->test_started(test, display_->now());
  draw_status();
}

void ConsoleReporter::test_finished(const TestResult& result) {
  erase_status();
  write_result(result);
  at_line_start_ = true;
  if (status_) status_->test_finished(*result.test, result.status == Status::failed);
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
  draw_status();
}

void ConsoleReporter::test_notice(const TestDescriptor& test, std::string_view text) {
  erase_status();
  end_line();
  out_ << "test " + std::string(test.name) + " " + std::string(text) + '\n';
  at_line_start_ = true;
  draw_status();
  out_.flush();
}

// Output no test owns goes out as it came, as it would have uncaptured.
void ConsoleReporter::suite_output(StandardStream, std::string_view text) {
  erase_status();
  end_line();
  out_ << text;
  if (!text.empty()) at_line_start_ = text.back() == '\n';
  push();
  draw_status();
}

void ConsoleReporter::flush() {
  draw_status();
  out_.flush();
}

void ConsoleReporter::run_finished(const RunSummary& summary) {
  erase_status();
  status_.reset();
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

void ConsoleReporter::erase_status() {
  if (!status_shown_) return;
  out_ << "\r\x1b[2K";
  status_shown_ = false;
}

// The text is made anew only every kRedrawEvery; in between, a status that a report line took
// away comes back as it was.
void ConsoleReporter::draw_status() {
  if (!status_ || !at_line_start_) return;
  const auto now = display_->now();
  const bool due = status_text_.empty() || now - drawn_at_ >= kRedrawEvery;
  if (!due && status_shown_) return;
  if (due) {
    status_text_ = status_->text(now, display_->width);
    drawn_at_ = now;
  }
  out_ << '\r' << status_text_ << "\x1b[K";
  status_shown_ = true;
  out_.flush();
}

std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive,
                                                std::size_t slowest,
                                                std::optional<LiveStatusDisplay> status) {
  return std::make_unique<ConsoleReporter>(out, color, interactive, slowest, std::move(status));
}

}  // namespace harness
