// The live status line of the console report, with a clock of the test's own: its text, and how
// the report draws it around its own lines.

#include "report/live_status.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "reporter.hpp"

namespace {

using harness::LiveStatus;
using std::chrono::milliseconds;

constexpr harness::TestDescriptor row(const char* name) {
  return {name, false, nullptr, "t.cpp", 1, 1, 1, 1, {}, harness::TestKind::unit, nullptr};
}

constexpr std::array kRows{row("quick"), row("slow"),
                           row("gr\xC3\xB6\xC3\x9F"
                               "e"),
                           row("failing")};
const harness::TestDescriptor& kQuick = kRows[0];
const harness::TestDescriptor& kSlow = kRows[1];
const harness::TestDescriptor& kWide = kRows[2];
const harness::TestDescriptor& kFailing = kRows[3];

const LiveStatus::Clock::time_point kStart{};

// A status at 4.2 s into a run of `total`, with `failing` finished, and with `slow` (since
// 2.2 s) and `quick` (since 4.1 s) running when `busy`.
LiveStatus status_at(std::size_t total, bool busy) {
  LiveStatus status(total, kStart);
  status.test_started(kFailing, kStart);
  status.test_finished(kFailing, true);
  if (busy) {
    status.test_started(kQuick, kStart + milliseconds(4100));
    status.test_started(kSlow, kStart + milliseconds(2200));
  }
  return status;
}

struct TextCase {
  harness::RowName name;
  std::size_t total;
  bool busy;
  std::size_t width;
  std::string_view text;
};

const TextCase kTextCases[] = {
    {"counts_failures_and_time", 10, false, 79, "1/10 done, 1 failed, 4.2s"},
    {"total_unknown_until_a_failure", 0, false, 79, "1 done, 1 failed, 4.2s"},
    {"longest_running_first", 10, true, 79,
     "1/10 done, 1 failed, 4.2s; running: slow (2.0s), quick (0.1s)"},
    {"cut_to_the_width", 10, true, 40, "1/10 done, 1 failed, 4.2s; running: s..."},
    {"exactly_the_width", 10, false, 25, "1/10 done, 1 failed, 4.2s"},
};

HARNESS_TABLE_TEST(live_status_text, kTextCases, const TextCase& c) {
  const LiveStatus status = status_at(c.total, c.busy);
  harness::require_eq(status.text(kStart + milliseconds(4200), c.width), std::string(c.text));
}

// A name's characters count as one column each, and a cut never splits one.
HARNESS_TEST(live_status_cuts_between_characters) {
  LiveStatus status(1, kStart);
  status.test_started(kWide, kStart);
  const std::string whole = status.text(kStart, 79);
  harness::require_eq(whole, std::string("0/1 done, 0.0s; running: gr\xC3\xB6\xC3\x9F"
                                         "e (0.0s)"));
  // "0/1 done, 0.0s; running: gr" and two more characters, the second of which gives way to
  // the dots.
  harness::require_eq(status.text(kStart, 31),
                      std::string("0/1 done, 0.0s; running: gr\xC3\xB6..."));
}

HARNESS_TEST(live_status_forgets_finished_tests) {
  LiveStatus status(2, kStart);
  status.test_started(kQuick, kStart);
  status.test_started(kSlow, kStart);
  status.test_finished(kQuick, false);
  harness::require_eq(status.text(kStart, 79), std::string("1/2 done, 0.0s; running: slow (0.0s)"));
}

// A console report driven with a clock that the test moves.
struct Console {
  std::ostringstream out;
  LiveStatus::Clock::time_point now = kStart;
  std::unique_ptr<harness::Reporter> reporter;

  explicit Console(bool status) {
    std::optional<harness::LiveStatusDisplay> display;
    if (status) display = harness::LiveStatusDisplay{.width = 79, .now = [this] { return now; }};
    reporter = harness::make_console_reporter(out, false, false, 0, display);
  }
};

// The same events for any report: two tests, one of which fails, with a notice and output no
// test owns between them.
void drive(Console& console) {
  harness::RunStart start;
  start.tests = {&kQuick, &kSlow};
  harness::Reporter& reporter = *console.reporter;
  reporter.run_started(start);
  reporter.test_started(kQuick);
  reporter.test_started(kSlow);
  console.now += milliseconds(300);
  reporter.flush();
  reporter.test_finished({.test = &kQuick});
  reporter.test_notice(kSlow, "has been running for over 60 seconds");
  reporter.suite_output(harness::StandardStream::out, "stray ");
  reporter.suite_output(harness::StandardStream::out, "output\n");
  console.now += milliseconds(300);
  reporter.test_finished({.test = &kSlow, .status = harness::Status::failed, .message = "boom"});
  reporter.run_finished({.passed = 1, .failed = 1});
}

// The report without what the status drew and erased.
std::string without_status(const std::string& text) {
  static const std::regex kStatus("\r[^\r\n]*\x1b\\[K|\r\x1b\\[2K");
  return std::regex_replace(text, kStatus, "");
}

HARNESS_TEST(live_status_leaves_the_report_as_it_is) {
  Console plain(false);
  Console live(true);
  drive(plain);
  drive(live);
  harness::require_lacks(plain.out.str(), "\x1b");
  harness::require_contains(live.out.str(), "\r\x1b[2K");
  harness::require_eq(without_status(live.out.str()), plain.out.str());
}

// Every report line starts where the status was erased or on a line of its own, and the status
// is drawn only at the start of a line, never after partial output.
HARNESS_TEST(live_status_never_shares_a_line_with_the_report) {
  Console live(true);
  drive(live);
  const std::string text = live.out.str();
  for (std::size_t at = text.find("\r"); at != std::string::npos; at = text.find('\r', at + 1)) {
    const bool after_status = at >= 3 && text.compare(at - 3, 3, "\x1b[K") == 0;
    harness::require(at == 0 || text[at - 1] == '\n' || after_status,
                     "a status is drawn or erased at the start of a line");
  }
  harness::require_lacks(text, "stray \r");
  // Nothing of the status stays after the summary.
  harness::require_eq(text.substr(text.rfind('\r')).substr(0, 6), std::string("\r\x1b[2K\n"));
}

// The text changes only when a fifth of a second has passed since it last did; a report line
// in between brings back the text it took away.
HARNESS_TEST(live_status_changes_at_most_five_times_a_second) {
  Console live(true);
  harness::RunStart start;
  start.tests = {&kQuick, &kSlow};
  harness::Reporter& reporter = *live.reporter;
  reporter.run_started(start);
  reporter.test_started(kQuick);
  live.now += milliseconds(100);
  reporter.test_finished({.test = &kQuick});
  reporter.flush();
  std::string text = live.out.str();
  harness::require_lacks(text, "1/2 done");
  harness::require_contains(text, "test quick ... ok\n\r0/2 done, 0.0s\x1b[K");
  live.now += milliseconds(100);
  reporter.flush();
  harness::require_contains(live.out.str(), "\r1/2 done, 0.2s\x1b[K");
}

}  // namespace
