#pragma once
// Whole numbers read from text: settings, options and process ids. Portable: no system calls.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace text {

/// `text` read as a decimal number of type `Number`, or nothing unless all of it is one that
/// fits: no sign, blank or other character before or after the digits.
template <typename Number>
requires std::is_integral_v<Number> && std::is_unsigned_v<Number> std::optional<Number>
whole_number(std::string_view text) {
  Number value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace text
