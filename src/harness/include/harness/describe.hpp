#pragma once
// How values appear in a failed comparison's report.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace harness {

/// A text, quoted and escaped so that invisible differences show.
std::string describe(std::string_view text);
inline std::string describe(const std::string& text) { return describe(std::string_view{text}); }
inline std::string describe(const char* text) { return describe(std::string_view{text}); }
std::string describe(bool value);

/// Numbers other than bool (which reads as true/false).
template <typename T>
concept Number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

template <Number T>
std::string describe(T value) {
  return std::to_string(value);
}

/// An empty optional reads as "nothing"; a present one as its value.
template <typename T>
std::string describe(const std::optional<T>& value) {
  return value ? describe(*value) : std::string{"nothing"};
}

namespace detail {
[[noreturn]] void fail_comparison(std::string_view op, const std::string& actual,
                                  const std::string& expected, std::string_view message,
                                  std::source_location where);
[[noreturn]] void fail_missing_value(std::string_view what, std::source_location where);
[[noreturn]] void fail_step(std::string_view step_message, std::string_view error,
                            std::source_location where);
}  // namespace detail

}  // namespace harness
