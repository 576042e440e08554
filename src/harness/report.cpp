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

class ConsoleReporter final : public Reporter {
 public:
  ConsoleReporter(std::ostream& out, bool color, bool interactive)
      : out_(out), color_(color), interactive_(interactive) {}

  void run_started(std::size_t count) override {
    out_ << "\nrunning " << count << (count == 1 ? " test\n" : " tests\n");
    push();
  }

  void test_finished(const TestResult& result) override {
    // One write per line keeps the lines whole while --nocapture output runs alongside.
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
        if (result.test->ignore_reason != nullptr)
          line += ", " + std::string(result.test->ignore_reason);
        break;
    }
    out_ << line + '\n';
    if (result.status == Status::failed) {
      failures_.push_back({result.test->name, result.message, result.output});
    }
    push();
  }

  void test_running_long(const TestDescriptor& test, std::chrono::seconds limit) override {
    out_ << "test " << test.name << " has been running for over " << limit.count() << " seconds\n";
    out_.flush();
  }

  void run_finished(const RunSummary& summary) override {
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
    out_ << "\ntest result: " << (summary.failed == 0 ? paint("ok", kGreen) : paint("FAILED", kRed))
         << ". " << summary.passed << " passed; " << summary.failed << " failed; "
         << summary.ignored << " ignored; " << summary.filtered_out << " filtered out; finished in "
         << elapsed << "\n\n";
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

  static std::string with_newline(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
  }

  void push() {
    if (interactive_) out_.flush();
  }

  std::ostream& out_;
  bool color_;
  bool interactive_;
  std::vector<Failure> failures_;
};

}  // namespace

std::unique_ptr<Reporter> make_console_reporter(std::ostream& out, bool color, bool interactive) {
  return std::make_unique<ConsoleReporter>(out, color, interactive);
}

}  // namespace harness
