#pragma once
// Expectations for test bodies. A failed expectation throws TestFailure, which ends the body at
// once; the harness shows its message under the test's name.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "harness/describe.hpp"

namespace harness {

/// The exception a failed expectation throws; the runner reports message() as the failure.
class TestFailure : public std::exception {
 public:
  explicit TestFailure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

/// Fails the running test with `message`.
[[noreturn]] void fail(std::string message);

/// Boolean expectation: fails with "assertion failed: {condition}".
void require(bool holds, std::string_view condition);

/// Equality expectation: on failure reports both values, and `message` where one is given.
template <typename A, typename B>
void require_eq(const A& actual, const B& expected, std::string_view message = {}) {
  if (!(actual == expected)) {
    detail::fail_comparison("==", describe(actual), describe(expected), message);
  }
}

/// Inequality expectation: on failure reports both values, and `message` where one is given.
template <typename A, typename B>
void require_ne(const A& actual, const B& unexpected, std::string_view message = {}) {
  if (!(actual != unexpected)) {
    detail::fail_comparison("!=", describe(actual), describe(unexpected), message);
  }
}

/// Unwraps an optional; an empty one fails with the missing-value report naming `what`.
template <typename T>
const T& require_value(const std::optional<T>& value, std::string_view what) {
  if (!value) detail::fail_missing_value(what);
  return *value;
}

/// Runs a step that may throw (a process run, a fixture); on an exception it fails the test
/// with "{step_message}: {error}".
template <typename F>
decltype(auto) step(std::string_view step_message, F&& action) {
  try {
    return std::forward<F>(action)();
  } catch (const TestFailure&) {
    throw;
  } catch (const std::exception& error) {
    detail::fail_step(step_message, error.what());
  }
}

}  // namespace harness

/// Boolean expectation whose report quotes the condition as written in the source.
#define HARNESS_REQUIRE(...) ::harness::require(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)
