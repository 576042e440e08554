#include "harness/check.hpp"

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace harness {

void fail(std::string message, std::source_location where) {
  throw TestFailure(std::move(message), where);
}

void require(bool holds, std::string_view condition, std::source_location where) {
  if (!holds) fail("assertion failed: " + std::string(condition), where);
}

namespace detail {

void fail_comparison(std::string_view op, const std::string& actual, const std::string& expected,
                     std::string_view message, std::source_location where) {
  std::string text = "assertion `left " + std::string(op) + " right` failed";
  if (!message.empty()) text += ": " + std::string(message);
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
