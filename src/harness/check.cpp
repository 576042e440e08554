/*
 * Builds the message of a failed check, then either throws it as a TestFailure, which ends the
 * test, or records it so the test goes on. The checks that can go on pass their finished text to
 * report_failure, which chooses by mode and by whether the calling thread has a FailureLog;
 * require and fail_step throw through fail directly. The difference helpers only produce text or a
 * verdict and report nothing themselves.
 */
#include "harness/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "harness/describe.hpp"

namespace harness {
namespace {

// One pointer per thread: a log made on one thread does not collect what fails on another, where
// the pointer stays null until a log is made there.
thread_local FailureLog* current_log = nullptr;

// Texts up to this long, on one line, show where they differ well enough whole.
constexpr std::size_t kShortText = 40;
// How much of each text a difference shows on either side of where it starts.
constexpr std::size_t kAround = 20;

// Whether `text` holds `part` as `wanted`; when not: "{context}: expected to find {part} in
// {text}" ("did not expect" for a part that must be missing), without the context when there
// is none.
void check_text(detail::OnFailure mode, bool wanted, std::string_view text, std::string_view part,
                std::string_view context, std::source_location where) {
  // An empty `part` is found in any text, so it passes when wanted and fails when it must be
  // missing.
  if ((text.find(part) != text.npos) == wanted) return;
  std::string message = context.empty() ? "" : std::string(context) + ": ";
  message += std::string(wanted ? "expected to find" : "did not expect") + " " + describe(part) +
             " in " + describe(text);
  detail::report_failure(mode, std::move(message), where);
}

// UTF-8 continuation bytes have the form 10xxxxxx: in the two bytes C3 A9, A9 & C0 gives 80 and C3
// & C0 gives C0, so the second alone counts.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The part of `text` around `at`, cut at whole UTF-8 sequences, quoted, with "..." where cut.
std::string excerpt(std::string_view text, std::size_t at) {
  // The test keeps the unsigned subtraction from wrapping: `at` 50 begins at 30, `at` 5 begins at
  // 0. The start then moves back, and the end forward, off continuation bytes, so a cut never
  // splits a valid sequence.
  std::size_t begin = at > kAround ? at - kAround : 0;
  while (begin > 0 && begin < text.size() && is_continuation(text[begin])) --begin;
  std::size_t end = std::min(text.size(), at + kAround);
  while (end < text.size() && is_continuation(text[end])) ++end;
  return (begin > 0 ? "..." : "") + describe(text.substr(begin, end - begin)) +
         (end < text.size() ? "..." : "");
}

}  // namespace

// Logs nest: the new one takes over the thread's failures and remembers the one it displaced.
FailureLog::FailureLog() : outer_(std::exchange(current_log, this)) {}

// Hands the thread back to the outer log, so logs must end in reverse order of their making, on
// the thread that made them.
FailureLog::~FailureLog() { current_log = outer_; }

void fail(std::string message, std::source_location where) {
  throw TestFailure(std::move(message), where);
}

void require(bool holds, std::string_view condition, std::source_location where) {
  if (!holds) fail("assertion failed: " + std::string(condition), where);
}

// Unlike require, this returns after a failure when the thread has a log, so code after it must
// cope with the condition being false.
void expect(bool holds, std::string_view condition, std::source_location where) {
  if (!holds) {
    detail::report_failure(detail::OnFailure::go_on, "assertion failed: " + std::string(condition),
                           where);
  }
}

void require_contains(std::string_view text, std::string_view part, std::string_view context,
                      std::source_location where) {
  check_text(detail::OnFailure::end_test, true, text, part, context, where);
}

void require_lacks(std::string_view text, std::string_view part, std::string_view context,
                   std::source_location where) {
  check_text(detail::OnFailure::end_test, false, text, part, context, where);
}

void expect_contains(std::string_view text, std::string_view part, std::string_view context,
                     std::source_location where) {
  check_text(detail::OnFailure::go_on, true, text, part, context, where);
}

void expect_lacks(std::string_view text, std::string_view part, std::string_view context,
                  std::source_location where) {
  check_text(detail::OnFailure::go_on, false, text, part, context, where);
}

namespace detail {

void report_failure(OnFailure mode, std::string message, std::source_location where) {
  // Without a log there is nowhere to keep the failure, so even go_on throws here rather than lose
  // it.
  if (mode == OnFailure::end_test || current_log == nullptr) fail(std::move(message), where);
  current_log->failures_.emplace_back(std::move(message), where);
}

// `notes` is joined on as it is, so it must bring its own leading line break, as the results of
// text_difference and range_difference do.
void fail_comparison(OnFailure mode, std::string_view op, const std::string& actual,
                     const std::string& expected, std::string_view message, std::string notes,
                     std::source_location where) {
  std::string text = "assertion `left " + std::string(op) + " right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  text += "\n  left: " + actual + "\n right: " + expected + notes;
  report_failure(mode, std::move(text), where);
}

void fail_missing_value(OnFailure mode, std::string_view what, std::source_location where) {
  report_failure(mode, "expected a value for " + std::string(what) + ", found nothing", where);
}

// Takes no mode: it throws even where a log is present.
void fail_step(std::string_view step_message, std::string_view error, std::source_location where) {
  fail(std::string(step_message) + ": " + std::string(error), where);
}

std::string text_difference(std::string_view actual, std::string_view expected) {
  const auto is_short = [](std::string_view text) {
    return text.size() <= kShortText && text.find('\n') == text.npos;
  };
  if (is_short(actual) && is_short(expected)) return {};
  // Where one text is the beginning of the other, this is the length of the shorter one, so `at`
  // stays within both and the excerpts can cut either text there.
  const std::size_t at =
      static_cast<std::size_t>(std::ranges::mismatch(actual, expected).in1 - actual.begin());
  const std::string_view before = actual.substr(0, at);
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  // The line starts just after the last line break before the difference, or at 0 when the
  // difference is on the first line.
  const std::size_t line_start = before.rfind('\n') == before.npos ? 0 : before.rfind('\n') + 1;
  // The column counts characters, as editors do, not the bytes of UTF-8 sequences.
  const auto column = std::ranges::count_if(before.substr(line_start),
                                            [](char byte) { return !is_continuation(byte); }) +
                      1;
  return "\n first difference at byte " + std::to_string(at) + " (line " + std::to_string(line) +
         ", column " + std::to_string(column) + ")\n  left: " + excerpt(actual, at) +
         "\n right: " + excerpt(expected, at);
}

// An empty optional stands for a range that ended before `index`, so ranges of different length
// read as "3 vs no element".
std::string range_difference(std::size_t index, std::optional<std::string> actual,
                             std::optional<std::string> expected) {
  const auto side = [](const std::optional<std::string>& element) {
    return element ? *element : std::string("no element");
  };
  return "\n first difference at index " + std::to_string(index) + ": " + side(actual) + " vs " +
         side(expected);
}

// The larger of the two allowances counts. With relative 0.01 and absolute 0, 100 and 101 are
// near: the difference is 1 and 1.01 is allowed. The absolute part matters around zero, where the
// relative one shrinks to nothing. A NaN is near nothing, itself included, because comparisons
// with it are false.
bool near(long double actual, long double expected, Tolerance tolerance) {
  // Subtracting equal infinities gives NaN, which would fail the comparison below.
  if (actual == expected) return true;  // infinities of one sign
  const long double allowed = std::max<long double>(
      tolerance.absolute, tolerance.relative * std::max(std::fabs(actual), std::fabs(expected)));
  return std::fabs(actual - expected) <= allowed;
}

void fail_near(OnFailure mode, const std::string& actual, const std::string& expected,
               const std::string& difference, Tolerance tolerance, std::string_view message,
               std::source_location where) {
  fail_comparison(mode, "~=", actual, expected, message,
                  "\n  difference: " + difference + " (allowed: relative " +
                      describe(tolerance.relative) + ", absolute " + describe(tolerance.absolute) +
                      ")",
                  where);
}

// To be called inside a catch handler, since a bare throw with no exception in flight terminates
// the program. A TestFailure leaves this function again, so a check on thrown exceptions does not
// mistake a failed check for the exception it examines; for anything else it returns and the
// caller's handler carries on.
void pass_test_failures_through() {
  try {
    throw;
  } catch (const TestFailure&) {
    throw;
  } catch (...) {
  }
}

void fail_throw(OnFailure mode, std::string_view expected, std::string_view happened,
                std::string_view message, std::source_location where) {
  std::string text = message.empty() ? "" : std::string(message) + ": ";
  report_failure(
      mode, text + "expected " + std::string(expected) + ", but " + std::string(happened), where);
}

// `left` must point to a text; a null `right` means the condition had one value to show instead of
// two sides.
void fail_that(OnFailure mode, std::string_view condition, const std::string* left,
               const std::string* right, std::source_location where) {
  std::string text = "assertion failed: " + std::string(condition);
  if (right == nullptr) {
    text += "\n  value: " + *left;
  } else {
    text += "\n  left: " + *left + "\n right: " + *right;
  }
  report_failure(mode, std::move(text), where);
}

}  // namespace detail
}  // namespace harness
