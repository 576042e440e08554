#pragma once
// Exception checks: a call throws an exception of a given type (whose message holds a text, or
// which a predicate accepts), or throws nothing. A TestFailure from a check inside the call
// passes through with its own place, unless TestFailure is the type expected.

#include <concepts>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "harness/check.hpp"
#include "harness/describe.hpp"

namespace harness {

/// Accepts any exception of the expected type.
struct AnyException {};

/// Accepts an exception whose what() holds `part`.
struct MessageContains {
  std::string_view part;
};
inline MessageContains message_contains(std::string_view part) { return {part}; }

namespace detail {

// Lets a failed check from inside the call through; call only inside a catch block.
void pass_test_failures_through();

template <typename E, typename Match>
std::string expected_exception(const Match&) {
  if constexpr (std::is_same_v<Match, AnyException>) {
    return type_name<E>();
  } else {
    return type_name<E>() + " accepted by the predicate";
  }
}

template <typename E>
std::string expected_exception(const MessageContains& match) {
  return type_name<E>() + " with a message containing " + harness::describe(match.part);
}

template <typename E, typename Match>
bool accepts(const Match& match, const E& error) {
  if constexpr (std::is_same_v<Match, AnyException>) {
    return true;
  } else if constexpr (std::is_same_v<Match, MessageContains>) {
    return std::string_view(error.what()).find(match.part) != std::string_view::npos;
  } else {
    return static_cast<bool>(std::invoke(match, error));
  }
}

// What happened instead of the expected exception; nothing when it came as expected.
template <typename E, typename F, typename Match>
std::optional<std::string> unexpected_throw(F&& action, const Match& match) {
  try {
    std::forward<F>(action)();
  } catch (const E& error) {
    if constexpr (std::is_polymorphic_v<E> && std::is_base_of_v<E, TestFailure> &&
                  !std::is_same_v<E, TestFailure>) {
      if (dynamic_cast<const TestFailure*>(&error) != nullptr) throw;
    }
    if (accepts(match, error)) return std::nullopt;
    return "it threw " + describe_current_exception();
  } catch (...) {
    if constexpr (!std::is_same_v<E, TestFailure>) pass_test_failures_through();
    return "it threw " + describe_current_exception();
  }
  return std::string("nothing was thrown");
}

void fail_throw(OnFailure mode, std::string_view expected, std::string_view happened,
                std::string_view message, std::source_location where);

template <typename E, typename F, typename Match>
void check_throws(OnFailure mode, F&& action, const Match& match, std::string_view message,
                  std::source_location where) {
  if (auto happened = unexpected_throw<E>(std::forward<F>(action), match)) [[unlikely]]
    fail_throw(mode, expected_exception<E>(match), *happened, message, where);
}

template <typename F>
void check_nothrow(OnFailure mode, F&& action, std::string_view message,
                   std::source_location where) {
  try {
    std::forward<F>(action)();
  } catch (...) {
    pass_test_failures_through();
    fail_throw(mode, "nothing to be thrown", "it threw " + describe_current_exception(), message,
               where);
  }
}

}  // namespace detail

/// `action()` throws an E (or a type derived from it) that `match` accepts: AnyException,
/// message_contains("text"), or a predicate taking const E&. On failure: "[{message}: ]expected
/// {E ...}, but {it threw {type}: {what}} / {nothing was thrown}".
template <typename E, typename F, typename Match = AnyException>
void require_throws(F&& action, const Match& match = {}, std::string_view message = {},
                    std::source_location where = std::source_location::current()) {
  detail::check_throws<E>(detail::OnFailure::end_test, std::forward<F>(action), match, message,
                          where);
}
template <typename E, typename F, typename Match = AnyException>
void expect_throws(F&& action, const Match& match = {}, std::string_view message = {},
                   std::source_location where = std::source_location::current()) {
  detail::check_throws<E>(detail::OnFailure::go_on, std::forward<F>(action), match, message, where);
}

/// `action()` returns without throwing; on failure: "[{message}: ]expected nothing to be
/// thrown, but it threw {type}: {what}".
template <typename F>
void require_nothrow(F&& action, std::string_view message = {},
                     std::source_location where = std::source_location::current()) {
  detail::check_nothrow(detail::OnFailure::end_test, std::forward<F>(action), message, where);
}
template <typename F>
void expect_nothrow(F&& action, std::string_view message = {},
                    std::source_location where = std::source_location::current()) {
  detail::check_nothrow(detail::OnFailure::go_on, std::forward<F>(action), message, where);
}

}  // namespace harness
