/*
 * Turns a check that does not hold into a thrown TestFailure carrying a message and a source
 * location. Each check builds its text and hands it to fail(), which holds the one throw
 * statement, so control does not come back after a failure. The functions in detail test nothing
 * themselves: calling one already means failure.
 */
#include "harness/check.hpp"

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "harness/describe.hpp"

namespace harness {

void fail(std::string message, std::source_location where) {
  throw TestFailure(std::move(message), where);
}

void require(bool holds, std::string_view condition, std::source_location where) {
  if (!holds) fail("assertion failed: " + std::string(condition), where);
}

namespace {

// "{context}: {expectation} {part} in {text}", or without the context when there is none.
[[noreturn]] void fail_text_check(std::string_view expectation, std::string_view text,
                                  std::string_view part, std::string_view context,
                                  std::source_location where) {
  // With context "reply", part "x" and text "abc", a failed search reads: reply: expected to find
  // "x" in "abc". The quotes come from describe().
  std::string message = context.empty() ? "" : std::string(context) + ": ";
  message += std::string(expectation) + " " + describe(part) + " in " + describe(text);
  fail(std::move(message), where);
}

}  // namespace

void require_contains(std::string_view text, std::string_view part, std::string_view context,
                      std::source_location where) {
  // An empty part is found at position 0 of any text, so it passes here and fails in
  // require_lacks().
  if (text.find(part) == text.npos) fail_text_check("expected to find", text, part, context, where);
}

void require_lacks(std::string_view text, std::string_view part, std::string_view context,
                   std::source_location where) {
  if (text.find(part) != text.npos) fail_text_check("did not expect", text, part, context, where);
}

namespace detail {

void fail_comparison(std::string_view op, const std::string& actual, const std::string& expected,
                     std::string_view message, std::source_location where) {
  std::string text = "assertion `left " + std::string(op) + " right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  // Both values go in as given, without describe(), so quoting is up to the caller. The uneven
  // indents line up the two colons.
  text += "\n  left: " + actual + "\n right: " + expected;
  fail(std::move(text), where);
}

void fail_missing_value(std::string_view what, std::source_location where) {
  fail("expected a value for " + std::string(what) + ", found nothing", where);
}

void fail_step(std::string_view step_message, std::string_view error, std::source_location where) {
  fail(std::string(step_message) + ": " + std::string(error), where);
}

}  // namespace detail
}  // namespace harness
