#pragma once
// Expectations for test bodies. Every check comes as a pair: require_* ends the test at once when
// it does not hold (it throws TestFailure); expect_* records the failure and lets the test go
// on, and the test fails when it ends. The harness shows every failure under the test's name,
// in order, each with where its check stands.
// Every check takes a defaulted std::source_location: left out, it is the caller's line. A
// helper that checks for its callers takes one too and passes it on, so that a failure points
// at the test rather than at the helper. A check that holds costs its comparison and a branch.

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ranges>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

namespace detail {

/// What a failed check does: end the test, or record the failure and let it go on.
enum class OnFailure { end_test, go_on };

/// Throws TestFailure (end_test, or go_on without a FailureLog on this thread), or records it.
void report_failure(OnFailure mode, std::string message, std::source_location where);

}  // namespace detail

/// Collects what expect_* checks record on this thread while it lives. The runner keeps one
/// around every test body; a test of checks may keep its own, which takes the failures while
/// it lives and then gives the thread back to the one before it. Without one, an expect_* check
/// that fails ends the test as its require_* twin does (on a thread the test started itself,
/// say).
class FailureLog {
 public:
  FailureLog();
  ~FailureLog();
  FailureLog(const FailureLog&) = delete;
  FailureLog& operator=(const FailureLog&) = delete;

  /// The recorded failures, in the order they happened.
  const std::vector<TestFailure>& failures() const noexcept { return failures_; }
  /// Takes them, leaving none.
  std::vector<TestFailure> take() noexcept { return std::exchange(failures_, {}); }

 private:
  friend void detail::report_failure(detail::OnFailure, std::string, std::source_location);
  std::vector<TestFailure> failures_;
  FailureLog* outer_;
};

namespace detail {

/// "assertion `left {op} right` failed[: {message}]\n  left: {actual}\n right: {expected}"
/// followed by `notes` (lines, each starting with a line break).
void fail_comparison(OnFailure mode, std::string_view op, const std::string& actual,
                     const std::string& expected, std::string_view message, std::string notes,
                     std::source_location where);
void fail_missing_value(OnFailure mode, std::string_view what, std::source_location where);
[[noreturn]] void fail_step(std::string_view step_message, std::string_view error,
                            std::source_location where);

/// Where two long or multi-line texts first differ, with both around that place; empty for
/// short ones, whose whole texts say it already.
std::string text_difference(std::string_view actual, std::string_view expected);

/// "\n first difference at index {i}: ..." for two ranges, given where they first differ.
std::string range_difference(std::size_t index, std::optional<std::string> actual,
                             std::optional<std::string> expected);

template <typename T>
concept Range = std::ranges::input_range<const T> && !Text<T> && !Utf8Text<T> &&
                !std::is_same_v<T, std::filesystem::path>;

// The notes under a failed equality: where two texts or two ranges first differ.
template <typename A, typename B>
std::string equality_notes(const A& actual, const B& expected) {
  if constexpr (Text<A> && Text<B>) {
    return text_difference(std::string_view(actual), std::string_view(expected));
  } else if constexpr (Range<A> && Range<B>) {
    auto left = std::ranges::begin(actual);
    auto right = std::ranges::begin(expected);
    std::size_t index = 0;
    for (; left != std::ranges::end(actual) && right != std::ranges::end(expected);
         ++left, ++right, ++index) {
      if constexpr (requires { static_cast<bool>(*left == *right); }) {
        if (!static_cast<bool>(*left == *right)) {
          return range_difference(index, harness::describe(*left), harness::describe(*right));
        }
      } else {
        return {};
      }
    }
    const bool left_ended = left == std::ranges::end(actual);
    const bool right_ended = right == std::ranges::end(expected);
    if (left_ended && right_ended) return {};
    return range_difference(index,
                            left_ended ? std::nullopt : std::optional(harness::describe(*left)),
                            right_ended ? std::nullopt : std::optional(harness::describe(*right)));
  } else {
    return {};
  }
}

template <typename A, typename B>
[[gnu::noinline]] void fail_equality(OnFailure mode, const A& actual, const B& expected,
                                     std::string_view message, std::source_location where) {
  fail_comparison(mode, "==", harness::describe(actual), harness::describe(expected), message,
                  equality_notes(actual, expected), where);
}

template <typename A, typename B>
[[gnu::noinline]] void fail_ordering(OnFailure mode, std::string_view op, const A& actual,
                                     const B& expected, std::string_view message,
                                     std::source_location where) {
  fail_comparison(mode, op, harness::describe(actual), harness::describe(expected), message, {},
                  where);
}

}  // namespace detail

/// Fails the running test with `message`.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

/// Boolean expectation: fails with "assertion failed: {condition}".
void require(bool holds, std::string_view condition,
             std::source_location where = std::source_location::current());
void expect(bool holds, std::string_view condition,
            std::source_location where = std::source_location::current());

/// Equality: on failure reports both values, and `message` where one is given; for two texts
/// or two ranges also where they first differ.
template <typename A, typename B>
void require_eq(const A& actual, const B& expected, std::string_view message = {},
                std::source_location where = std::source_location::current()) {
  if (!(actual == expected)) [[unlikely]]
    detail::fail_equality(detail::OnFailure::end_test, actual, expected, message, where);
}
template <typename A, typename B>
void expect_eq(const A& actual, const B& expected, std::string_view message = {},
               std::source_location where = std::source_location::current()) {
  if (!(actual == expected)) [[unlikely]]
    detail::fail_equality(detail::OnFailure::go_on, actual, expected, message, where);
}

/// The inequality and ordering checks: on failure they report both values, and `message`
/// where one is given.
#define HARNESS_DETAIL_ORDERING(name, op)                                                     \
  template <typename A, typename B>                                                           \
  void require_##name(const A& actual, const B& other, std::string_view message = {},         \
                      std::source_location where = std::source_location::current()) {         \
    if (!(actual op other)) [[unlikely]]                                                      \
      detail::fail_ordering(detail::OnFailure::end_test, #op, actual, other, message, where); \
  }                                                                                           \
  template <typename A, typename B>                                                           \
  void expect_##name(const A& actual, const B& other, std::string_view message = {},          \
                     std::source_location where = std::source_location::current()) {          \
    if (!(actual op other)) [[unlikely]]                                                      \
      detail::fail_ordering(detail::OnFailure::go_on, #op, actual, other, message, where);    \
  }
HARNESS_DETAIL_ORDERING(ne, !=)
HARNESS_DETAIL_ORDERING(lt, <)
HARNESS_DETAIL_ORDERING(le, <=)
HARNESS_DETAIL_ORDERING(gt, >)
HARNESS_DETAIL_ORDERING(ge, >=)
#undef HARNESS_DETAIL_ORDERING

/// How far apart two floating-point numbers may be and still count as equal: they are when
/// |a - b| <= max(absolute, relative * max(|a|, |b|)). The relative default is a hundred
/// units in the last place of a double; the absolute one is 0, so a check against zero needs
/// an absolute tolerance of its own.
struct Tolerance {
  double relative = 100 * std::numeric_limits<double>::epsilon();
  double absolute = 0;
};

namespace detail {
bool near(long double actual, long double expected, Tolerance tolerance);
void fail_near(OnFailure mode, const std::string& actual, const std::string& expected,
               const std::string& difference, Tolerance tolerance, std::string_view message,
               std::source_location where);

// The difference in the type the two are compared in, so that it reads as precisely as they do.
template <typename A, typename B>
[[gnu::noinline]] void fail_near(OnFailure mode, A actual, B expected, Tolerance tolerance,
                                 std::string_view message, std::source_location where) {
  using Common = std::common_type_t<A, B>;
  const Common difference = std::fabs(Common{actual} - Common{expected});
  fail_near(mode, harness::describe(actual), harness::describe(expected),
            harness::describe(difference), tolerance, message, where);
}
}  // namespace detail

/// Approximate equality of floating-point numbers, within `tolerance`; NaN equals nothing.
template <std::floating_point A, std::floating_point B>
void require_near(A actual, B expected, Tolerance tolerance = {}, std::string_view message = {},
                  std::source_location where = std::source_location::current()) {
  if (!detail::near(actual, expected, tolerance)) [[unlikely]]
    detail::fail_near(detail::OnFailure::end_test, actual, expected, tolerance, message, where);
}
template <std::floating_point A, std::floating_point B>
void expect_near(A actual, B expected, Tolerance tolerance = {}, std::string_view message = {},
                 std::source_location where = std::source_location::current()) {
  if (!detail::near(actual, expected, tolerance)) [[unlikely]]
    detail::fail_near(detail::OnFailure::go_on, actual, expected, tolerance, message, where);
}

/// Text expectations: `text` holds `part` / does not hold it. On failure both are quoted, after
/// `context` where one is given.
void require_contains(std::string_view text, std::string_view part, std::string_view context = {},
                      std::source_location where = std::source_location::current());
void require_lacks(std::string_view text, std::string_view part, std::string_view context = {},
                   std::source_location where = std::source_location::current());
void expect_contains(std::string_view text, std::string_view part, std::string_view context = {},
                     std::source_location where = std::source_location::current());
void expect_lacks(std::string_view text, std::string_view part, std::string_view context = {},
                  std::source_location where = std::source_location::current());

namespace detail {
template <typename R, typename V>
[[gnu::noinline]] void fail_element(OnFailure mode, std::string_view expectation, const R& range,
                                    const V& element, std::string_view context,
                                    std::source_location where) {
  std::string text = context.empty() ? "" : std::string(context) + ": ";
  report_failure(mode,
                 text + std::string(expectation) + " " + harness::describe(element) + " in " +
                     harness::describe(range),
                 where);
}

template <typename R, typename V>
bool has_element(const R& range, const V& element) {
  return std::ranges::any_of(range, [&](const auto& item) { return item == element; });
}
}  // namespace detail

/// Range expectations: `range` (not a text) holds an element equal to `element` / holds none.
template <detail::Range R, typename V>
void require_contains(const R& range, const V& element, std::string_view context = {},
                      std::source_location where = std::source_location::current()) {
  if (!detail::has_element(range, element)) [[unlikely]]
    detail::fail_element(detail::OnFailure::end_test, "expected to find", range, element, context,
                         where);
}
template <detail::Range R, typename V>
void expect_contains(const R& range, const V& element, std::string_view context = {},
                     std::source_location where = std::source_location::current()) {
  if (!detail::has_element(range, element)) [[unlikely]]
    detail::fail_element(detail::OnFailure::go_on, "expected to find", range, element, context,
                         where);
}
template <detail::Range R, typename V>
void require_lacks(const R& range, const V& element, std::string_view context = {},
                   std::source_location where = std::source_location::current()) {
  if (detail::has_element(range, element)) [[unlikely]]
    detail::fail_element(detail::OnFailure::end_test, "did not expect", range, element, context,
                         where);
}
template <detail::Range R, typename V>
void expect_lacks(const R& range, const V& element, std::string_view context = {},
                  std::source_location where = std::source_location::current()) {
  if (detail::has_element(range, element)) [[unlikely]]
    detail::fail_element(detail::OnFailure::go_on, "did not expect", range, element, context,
                         where);
}

/// Two ranges of any kinds (a vector against an array, say) hold equal elements in the same
/// order; on failure both are shown with the first index where they differ.
template <detail::Range A, detail::Range B>
void require_range_eq(const A& actual, const B& expected, std::string_view message = {},
                      std::source_location where = std::source_location::current()) {
  if (!std::ranges::equal(actual, expected)) [[unlikely]]
    detail::fail_equality(detail::OnFailure::end_test, actual, expected, message, where);
}
template <detail::Range A, detail::Range B>
void expect_range_eq(const A& actual, const B& expected, std::string_view message = {},
                     std::source_location where = std::source_location::current()) {
  if (!std::ranges::equal(actual, expected)) [[unlikely]]
    detail::fail_equality(detail::OnFailure::go_on, actual, expected, message, where);
}

/// Unwraps an optional; an empty one fails with the missing-value report naming `what`.
template <typename T>
const T& require_value(const std::optional<T>& value, std::string_view what,
                       std::source_location where = std::source_location::current()) {
  if (!value) detail::fail_missing_value(detail::OnFailure::end_test, what, where);
  return *value;
}
/// The same, going on: the value, or nullptr once the failure is recorded.
template <typename T>
const T* expect_value(const std::optional<T>& value, std::string_view what,
                      std::source_location where = std::source_location::current()) {
  if (!value) detail::fail_missing_value(detail::OnFailure::go_on, what, where);
  return value ? &*value : nullptr;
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

#include "harness/exception_checks.hpp"
#include "harness/expression.hpp"

/// Boolean expectation whose report quotes the condition as written in the source.
#define HARNESS_REQUIRE(...) ::harness::require(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)
/// The same, going on.
#define HARNESS_EXPECT(...) ::harness::expect(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)
