#pragma once
// The console report, shared by its line-per-test and character-per-test forms.

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "live_status.hpp"
#include "reporter.hpp"

namespace harness {

inline constexpr std::string_view kGreen = "\x1b[32m", kRed = "\x1b[31m", kYellow = "\x1b[33m",
                                  kReset = "\x1b[0m";

/// Writes the heading, a line per finished test, then the failures with their output and the
/// summary. The terse form overrides how a finished test shows.
class ConsoleReporter : public Reporter {
 public:
  /// With `status`, a live status line stands below the report while tests run (see
  /// make_console_reporter).
  ConsoleReporter(std::ostream& out, bool color, bool interactive, std::size_t slowest,
                  std::optional<LiveStatusDisplay> status = {})
      : out_(out),
        color_(color),
        interactive_(interactive),
        slowest_(slowest),
        display_(std::move(status)) {}

  void run_started(const RunStart& start) override;
  void test_started(const TestDescriptor& test) override;
  void test_finished(const TestResult& result) override;
  void test_notice(const TestDescriptor& test, std::string_view text) override;
  void suite_output(StandardStream stream, std::string_view text) override;
  void run_finished(const RunSummary& summary) override;
  void flush() override;

 protected:
  /// Shows one finished test.
  virtual void write_result(const TestResult& result);
  /// Called before text that must start on a line of its own.
  virtual void end_line() {}

  std::string paint(std::string_view text, std::string_view color) const;
  std::ostream& out() { return out_; }

 private:
  struct Failure {
    std::string name;
    std::string report;  // each failure's message, each followed by its place when known
    std::string output;
  };

  void push();
  // The live status goes before report text and comes back after it, so that the two never
  // share a line.
  void erase_status();
  void draw_status();
  void write_slowest();

  std::ostream& out_;
  bool color_;
  bool interactive_;
  std::vector<Failure> failures_;
  std::size_t slowest_;  // how many of the slowest tests the summary lists
  std::vector<std::pair<std::chrono::duration<double>, std::string>> durations_;
  std::optional<LiveStatusDisplay> display_;
  std::optional<LiveStatus> status_;  // set from the run's start to its end
  bool status_shown_ = false;
  bool at_line_start_ = true;  // whether the report's last text ended its line
  std::string status_text_;    // as last drawn
  LiveStatus::Clock::time_point drawn_at_{};
};

}  // namespace harness
