#pragma once
// HARNESS_REQUIRE_THAT(x > 10) and HARNESS_EXPECT_THAT(x > 10): boolean checks that, when the
// condition is one comparison, report the values of its two sides:
//     assertion failed: x > 10
//       left: 3
//      right: 10
// The macro puts a capture in front of the condition ("Capture{} <= x > 10"); <= binds before
// the comparison, so the capture holds x and the comparison builds a Comparison that keeps both
// sides by reference. Only a failed check describes them. && and || cannot be split this way
// without losing their short-circuit: put such a condition in parentheses (then its value, not
// its parts, is shown).

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "harness/check.hpp"
#include "harness/describe.hpp"

namespace harness::detail {

void fail_that(OnFailure mode, std::string_view condition, const std::string* left,
               const std::string* right, std::source_location where);

template <typename L, typename R>
struct Comparison {
  const L& left;
  const R& right;
  bool holds;

  template <typename T>
  void operator&&(const T&) const = delete;  // parenthesise a condition with && or ||
  template <typename T>
  void operator||(const T&) const = delete;
};

// The sides of a comparison are compared as written; a literal such as `v.size() == 3` must not
// warn here, where the literal has become a variable.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif

template <typename L>
struct Operand {
  const L& value;

#define HARNESS_DETAIL_COMPARE(op)                            \
  template <typename R>                                       \
  Comparison<L, R> operator op(const R& right) const {        \
    return {value, right, static_cast<bool>(value op right)}; \
  }
  HARNESS_DETAIL_COMPARE(==)
  HARNESS_DETAIL_COMPARE(!=)
  HARNESS_DETAIL_COMPARE(<)
  HARNESS_DETAIL_COMPARE(<=)
  HARNESS_DETAIL_COMPARE(>)
  HARNESS_DETAIL_COMPARE(>=)
#undef HARNESS_DETAIL_COMPARE

  template <typename R>
  void operator&&(const R&) const = delete;  // parenthesise a condition with && or ||
  template <typename R>
  void operator||(const R&) const = delete;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

struct Capture {
  template <typename L>
  Operand<L> operator<=(const L& value) const {
    return {value};
  }
};

template <typename L, typename R>
[[gnu::noinline]] void fail_comparison_that(OnFailure mode, std::string_view condition,
                                            const Comparison<L, R>& comparison,
                                            std::source_location where) {
  const std::string left = harness::describe(comparison.left),
                    right = harness::describe(comparison.right);
  fail_that(mode, condition, &left, &right, where);
}

template <typename L>
[[gnu::noinline]] void fail_operand_that(OnFailure mode, std::string_view condition, const L& value,
                                         std::source_location where) {
  const std::string shown = harness::describe(value);
  fail_that(mode, condition, &shown, nullptr, where);
}

template <typename L, typename R>
void check_that(OnFailure mode, const Comparison<L, R>& comparison, std::string_view condition,
                std::source_location where = std::source_location::current()) {
  if (!comparison.holds) [[unlikely]]
    fail_comparison_that(mode, condition, comparison, where);
}

template <typename L>
void check_that(OnFailure mode, const Operand<L>& operand, std::string_view condition,
                std::source_location where = std::source_location::current()) {
  if (!static_cast<bool>(operand.value)) [[unlikely]]
    fail_operand_that(mode, condition, operand.value, where);
}

}  // namespace harness::detail

// The capture before the condition makes compilers suggest parentheses the condition must not
// have; the suggestion is for the capture alone, so it is silenced for the check alone.
#if defined(__GNUC__)
#define HARNESS_DETAIL_THAT(mode, ...)                                                    \
  do {                                                                                    \
    _Pragma("GCC diagnostic push")                                                        \
        _Pragma("GCC diagnostic ignored \"-Wparentheses\"")::harness::detail::check_that( \
            mode, ::harness::detail::Capture{} <= __VA_ARGS__, #__VA_ARGS__);             \
    _Pragma("GCC diagnostic pop")                                                         \
  } while (false)
#else
#define HARNESS_DETAIL_THAT(mode, ...) \
  ::harness::detail::check_that(mode, ::harness::detail::Capture{} <= __VA_ARGS__, #__VA_ARGS__)
#endif

/// Ends the test when the condition does not hold, reporting "assertion failed: {condition}"
/// and the values of a comparison's two sides (or of the condition, when it is no comparison).
#define HARNESS_REQUIRE_THAT(...) \
  HARNESS_DETAIL_THAT(::harness::detail::OnFailure::end_test, __VA_ARGS__)
/// The same, going on.
#define HARNESS_EXPECT_THAT(...) \
  HARNESS_DETAIL_THAT(::harness::detail::OnFailure::go_on, __VA_ARGS__)
