#include "harness/check.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace harness {

void fail(std::string message) { throw TestFailure(std::move(message)); }

void require(bool holds, std::string_view condition) {
  if (!holds) fail("assertion failed: " + std::string(condition));
}

namespace detail {

void fail_comparison(std::string_view op, const std::string& actual, const std::string& expected,
                     std::string_view message) {
  std::string text = "assertion `left " + std::string(op) + " right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  text += "\n  left: " + actual + "\n right: " + expected;
  fail(std::move(text));
}

void fail_missing_value(std::string_view what) {
  fail("expected a value for " + std::string(what) + ", found nothing");
}

void fail_step(std::string_view step_message, std::string_view error) {
  fail(std::string(step_message) + ": " + std::string(error));
}

}  // namespace detail
}  // namespace harness
