/*
 * Turns the events of a run into the text people read, as a full line or a single mark per test.
 * Failed and interrupted tests are also kept in failures_ as they finish, so that run_finished can
 * print their details together, after the progress output and before the totals. No member takes a
 * lock: failures_ and marks_ rely on the runner never delivering two events at once.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "reporter.hpp"

namespace harness {
namespace {

constexpr std::string_view kGreen = "\x1b[32m", kRed = "\x1b[31m", kYellow = "\x1b[33m",
                           kReset = "\x1b[0m";
constexpr std::size_t kMarksPerLine = 80;  // --format terse

class ConsoleReporter final : public Reporter {
 public:
  ConsoleReporter(std::ostream& out, bool color, bool interactive, bool terse)
      : out_(out), color_(color), interactive_(interactive), terse_(terse) {}

  void run_started(const RunStart& start) override {
    out_ << "\nrunning " << start.count << (start.count == 1 ? " test" : " tests");
    if (start.shuffle_seed)
      out_ << " in shuffled order (--shuffle-seed " << *start.shuffle_seed << ')';
    out_ << '\n';
    push();
  }

  void test_started(const TestDescriptor&) override {}

  void test_finished(const TestResult& result) override {
    if (terse_) {
      write_mark(result.status);
    } else {
      write_line(result);
    }
    // Interrupted tests land in the failure list too, although the summary counts them apart from
    // the failed ones. The strings are stored because `result` is gone by the time run_finished
    // prints them.
    if (result.status == Status::failed || result.status == Status::interrupted) {
      failures_.push_back({result.test->name, result.message, result.output});
    }
    push();
  }

  void test_notice(const TestDescriptor& test, std::string_view text) override {
    // In terse mode this closes a partly filled row of marks, so the notice starts on a line of
    // its own and later marks begin a new row.
    end_marks();
    out_ << "test " + std::string(test.name) + " " + std::string(text) + '\n';
    out_.flush();
  }

  void run_finished(const RunSummary& summary) override {
    end_marks();
    if (!failures_.empty()) {
      out_ << "\nfailures:\n";
      for (const Failure& failure : failures_) {
        out_ << "\n---- " << failure.name << " ----\n" << with_newline(failure.message);
        if (!failure.output.empty()) {
          out_ << "---- " << failure.name << " output ----\n" << with_newline(failure.output);
        }
      }
      out_ << "\nfailures:\n";
      for (const Failure& failure : failures_) out_ << "    " << failure.name << '\n';
    }
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2fs", summary.elapsed.count());
    // Interruption takes precedence over failures: a run with 2 failed tests that was then
    // interrupted reads INTERRUPTED, with the 2 still shown in the counts.
    const bool interrupted = summary.interrupted_run;
    out_ << "\ntest result: "
         << (interrupted           ? paint("INTERRUPTED", kRed)
             : summary.failed == 0 ? paint("ok", kGreen)
                                   : paint("FAILED", kRed))
         << ". " << summary.passed << " passed; " << summary.failed << " failed; "
         << summary.ignored << " ignored; ";
    if (interrupted) {
      out_ << summary.interrupted << " interrupted; " << summary.not_run << " not run; ";
    }
    out_ << summary.filtered_out << " filtered out; finished in " << elapsed << "\n\n";
    out_.flush();
  }

  void flush() override { out_.flush(); }

 private:
  struct Failure {
    std::string name, message, output;
  };

  std::string paint(std::string_view text, std::string_view color) const {
    if (!color_) return std::string(text);
    return std::string(color) + std::string(text) + std::string(kReset);
  }

  // Ends the text with exactly one added newline if it lacks one, so the next heading starts a
  // line: "a" becomes "a\n", "a\n" stays as it is, and empty text becomes a blank line.
  static std::string with_newline(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
  }

  // Without `interactive_`, text stays in the stream's buffer until flush(), a notice or the end
  // of the run.
  void push() {
    if (interactive_) out_.flush();
  }

  // One write per line keeps the lines whole while --nocapture output runs alongside.
  void write_line(const TestResult& result) {
    std::string line = "test " + std::string(result.test->name) + " ... ";
    switch (result.status) {
      case Status::passed:
        line += paint("ok", kGreen);
        break;
      case Status::failed:
        line += paint("FAILED", kRed);
        break;
      case Status::ignored:
        line += paint("ignored", kYellow);
        // The reason is optional, and building a std::string from a null pointer is undefined
        // behaviour.
        if (result.test->ignore_reason != nullptr) {
          line += ", " + std::string(result.test->ignore_reason);
        }
        break;
      case Status::interrupted:
        line += paint("interrupted", kRed);
        break;
    }
    out_ << line + '\n';
  }

  void write_mark(Status status) {
    switch (status) {
      case Status::passed:
        out_ << '.';
        break;
      case Status::failed:
        out_ << paint("F", kRed);
        break;
      case Status::ignored:
        out_ << paint("i", kYellow);
        break;
      case Status::interrupted:
        out_ << paint("I", kRed);
        break;
    }
    // Counts marks rather than bytes, so colour codes do not shorten a row. The 80th mark breaks
    // the line at once.
    if (++marks_ % kMarksPerLine == 0) out_ << '\n';
  }

  // Ends a line of marks that other text is about to follow.
  void end_marks() {
    // After 85 marks, 5 stand on the open row and it needs a newline; after 80 the break is
    // already written. At 0, as in line-per-test mode, nothing is printed.
    if (marks_ % kMarksPerLine != 0) out_ << '\n';
    marks_ = 0;
  }

  std::ostream& out_;
  bool color_;
  bool interactive_;
  bool terse_;
  std::size_t marks_ = 0;  // marks written on the current line and those before it
  std::vector<Failure> failures_;
};

}  // namespace

std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive,
                                                bool terse) {
  return std::make_unique<ConsoleReporter>(out, color, interactive, terse);
}

}  // namespace harness
