#pragma once
// Expectations for test bodies. A failed expectation throws TestFailure, which ends the body at
// once; the harness shows its message under the test's name, with where the check stands.
// Every check takes a defaulted std::source_location: left out, it is the caller's line. A
// helper that checks for its callers takes one too and passes it on, so that a failure points
// at the test rather than at the helper.

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "harness/describe.hpp"

namespace harness {

/// The exception a failed expectation throws; the runner reports message() as the failure and
/// where() as the place of the check that failed.
class TestFailure : public std::exception {
 public:
  TestFailure(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

/// Fails the running test with `message`.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

/// Boolean expectation: fails with "assertion failed: {condition}".
void require(bool holds, std::string_view condition,
             std::source_location where = std::source_location::current());

/// Equality expectation: on failure reports both values, and `message` where one is given.
template <typename A, typename B>
void require_eq(const A& actual, const B& expected, std::string_view message = {},
                std::source_location where = std::source_location::current()) {
  if (!(actual == expected)) {
    detail::fail_comparison("==", describe(actual), describe(expected), message, where);
  }
}

/// Inequality expectation: on failure reports both values, and `message` where one is given.
template <typename A, typename B>
void require_ne(const A& actual, const B& unexpected, std::string_view message = {},
                std::source_location where = std::source_location::current()) {
  if (!(actual != unexpected)) {
    detail::fail_comparison("!=", describe(actual), describe(unexpected), message, where);
  }
}

/// Text expectations: `text` holds `part` / does not hold it. On failure both are quoted, after
/// `context` where one is given.
void require_contains(std::string_view text, std::string_view part, std::string_view context = {},
                      std::source_location where = std::source_location::current());
void require_lacks(std::string_view text, std::string_view part, std::string_view context = {},
                   std::source_location where = std::source_location::current());

/// Unwraps an optional; an empty one fails with the missing-value report naming `what`.
template <typename T>
const T& require_value(const std::optional<T>& value, std::string_view what,
                       std::source_location where = std::source_location::current()) {
  if (!value) detail::fail_missing_value(what, where);
  return *value;
}

/// Runs a step that may throw (a process run, a fixture); on an exception it fails the test
/// with "{step_message}: {error}". A TestFailure from inside passes through with its own place.
template <typename F>
decltype(auto) step(std::string_view step_message, F&& action,
                    std::source_location where = std::source_location::current()) {
  try {
    return std::forward<F>(action)();
  } catch (const TestFailure&) {
    throw;
  } catch (const std::exception& error) {
    detail::fail_step(step_message, error.what(), where);
  }
}

}  // namespace harness

/// Boolean expectation whose report quotes the condition as written in the source.
#define HARNESS_REQUIRE(...) ::harness::require(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)
