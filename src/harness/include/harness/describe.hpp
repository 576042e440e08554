#pragma once
// How values appear in a failed check's report. describe(value) gives the text for any value:
// the forms below, in the order they are tried, and the type's name for a value with none.
//
// Extension point: to show a type of your own, declare
//     std::string harness_describe(const YourType&);
// in the type's namespace; argument-dependent lookup finds it, and it wins over every form
// below. An enum with a to_string(YourEnum) in its namespace reads by that name.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <ranges>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

namespace harness {

/// A text, quoted and escaped so that invisible differences show.
std::string describe(std::string_view text);
inline std::string describe(const std::string& text) { return describe(std::string_view{text}); }
std::string describe(bool value);

/// The readable name of a type ("std::runtime_error", "app::Widget"), demangled where the
/// compiler's ABI allows, else as the compiler names it.
std::string type_name(const std::type_info& type);

template <typename T>
std::string type_name() {
  return type_name(typeid(T));
}

/// The exception being handled, as "{type}: {what()}" for a std::exception, "{type}: {value}"
/// for a thrown number or text, and its type's name for anything else. Call it only inside a
/// catch block.
std::string describe_current_exception();

/// How many elements of a range a report shows before it stops.
inline constexpr std::size_t kShownElements = 32;

namespace detail {

/// A null pointer reads as nullptr rather than as a text.
std::string describe_text_pointer(const char* text);
std::string describe_number(double value);
std::string describe_number(float value);
std::string describe_number(long double value);
std::string describe_number(long long value);
std::string describe_number(unsigned long long value);
std::string describe_character(char32_t code_point);
std::string describe_byte(unsigned char byte);
std::string describe_address(const void* address);
std::string describe_error(const std::error_category& category, int value);
std::string describe_path(const std::filesystem::path& path);

template <typename T>
concept Character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
    std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <typename T>
concept Text = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
concept Utf8Text = std::is_convertible_v<const T&, std::u8string_view>;

template <typename T, template <typename...> typename Template>
inline constexpr bool is_instance_of = false;
template <typename... Args, template <typename...> typename Template>
inline constexpr bool is_instance_of<Template<Args...>, Template> = true;

template <typename T>
concept Duration = requires {
  typename T::rep;
  typename T::period;
}
&&std::is_same_v<T, std::chrono::duration<typename T::rep, typename T::period>>;

// An unscoped enum streams as its number; only a scoped one can have an operator<< of its own.
template <typename T>
concept ScopedEnum = std::is_enum_v<T> && !std::is_convertible_v<T, std::underlying_type_t<T>>;

template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

// Found by argument-dependent lookup only: the deleted declarations stop ordinary lookup here.
namespace hooks {
void harness_describe() = delete;
void to_string() = delete;

template <typename T>
concept Described = requires(const T& value) {
  { harness_describe(value) } -> std::convertible_to<std::string>;
};

template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires(const T& value) {
  { to_string(value) } -> std::convertible_to<std::string_view>;
};

template <typename T>
std::string call_describe(const T& value) {
  return harness_describe(value);
}

template <typename T>
std::string call_to_string(const T& value) {
  return std::string(std::string_view(to_string(value)));
}
}  // namespace hooks

template <typename Period>
std::string duration_unit() {
  if constexpr (std::is_same_v<Period, std::nano>) return "ns";
  if constexpr (std::is_same_v<Period, std::micro>) return "us";
  if constexpr (std::is_same_v<Period, std::milli>) return "ms";
  if constexpr (std::is_same_v<Period, std::ratio<1>>) return "s";
  if constexpr (std::is_same_v<Period, std::ratio<60>>) return "min";
  if constexpr (std::is_same_v<Period, std::ratio<3600>>) return "h";
  if constexpr (std::is_same_v<Period, std::ratio<86400>>) return "d";
  return "[" + std::to_string(Period::num) + "/" + std::to_string(Period::den) + "]s";
}

}  // namespace detail

/// Any other value, in the first of these forms that fits: the type's harness_describe; texts
/// quoted; bool; characters quoted ('a'); numbers (floating point as the shortest text that
/// reads back to the same value); enums by to_string or operator<<, else as "Type(value)"; null
/// pointers as nullptr, other pointers as addresses; optional and variant as the value they hold
/// ("nothing", "valueless"); paths as quoted texts; error codes as "category:value (message)";
/// durations with their unit ("150ms"); pairs and tuples as "(a, b)"; anything with an operator<<;
/// ranges as "[a, b]", at most kShownElements of them; else the type's name as "<Type>".
template <typename T>
std::string describe(const T& value) {
  if constexpr (detail::hooks::Described<T>) {
    return detail::hooks::call_describe(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "nullptr";
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return detail::describe_text_pointer(value);
  } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>) {
    // A char array need not end in a null: the text stops at the first one or at its end.
    const std::string_view whole(value, std::extent_v<T>);
    return harness::describe(whole.substr(0, whole.find('\0')));
  } else if constexpr (detail::Text<T>) {
    return harness::describe(std::string_view(value));
  } else if constexpr (detail::Utf8Text<T>) {
    const std::u8string_view text(value);
    return harness::describe(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    return harness::describe(static_cast<bool>(value));
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>) {
    return detail::describe_byte(static_cast<unsigned char>(value));
  } else if constexpr (detail::Character<T>) {
    return detail::describe_character(static_cast<char32_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::describe_number(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return detail::describe_number(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return detail::describe_number(static_cast<unsigned long long>(value));
  } else if constexpr (detail::hooks::NamedEnum<T>) {
    return detail::hooks::call_to_string(value);
  } else if constexpr (detail::ScopedEnum<T> && detail::Streamable<T>) {
    std::ostringstream out;
    out << value;
    return std::move(out).str();
  } else if constexpr (std::is_enum_v<T>) {
    return type_name<T>() + "(" + harness::describe(static_cast<std::underlying_type_t<T>>(value)) +
           ")";
  } else if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return "nullptr";
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
      return detail::describe_address(reinterpret_cast<const void*>(value));
    } else {
      return detail::describe_address(
          const_cast<const void*>(static_cast<const volatile void*>(value)));
    }
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return "nothing";
  } else if constexpr (detail::is_instance_of<T, std::optional>) {
    return value ? harness::describe(*value) : std::string{"nothing"};
  } else if constexpr (detail::is_instance_of<T, std::variant>) {
    if (value.valueless_by_exception()) return "valueless";
    return std::visit([](const auto& held) { return harness::describe(held); }, value);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return detail::describe_path(value);
  } else if constexpr (std::is_same_v<T, std::error_code> ||
                       std::is_same_v<T, std::error_condition>) {
    return detail::describe_error(value.category(), value.value());
  } else if constexpr (detail::Duration<T>) {
    return harness::describe(value.count()) + detail::duration_unit<typename T::period>();
  } else if constexpr (detail::is_instance_of<T, std::pair>) {
    return "(" + harness::describe(value.first) + ", " + harness::describe(value.second) + ")";
  } else if constexpr (detail::is_instance_of<T, std::tuple>) {
    std::string text = "(";
    std::apply(
        [&](const auto&... element) {
          std::size_t index = 0;
          ((text += (index++ == 0 ? "" : ", ") + harness::describe(element)), ...);
        },
        value);
    return text + ")";
  } else if constexpr (detail::Streamable<T>) {
    std::ostringstream out;
    out << value;
    return std::move(out).str();
  } else if constexpr (std::ranges::input_range<const T>) {
    std::string text = "[";
    std::size_t shown = 0;
    for (const auto& element : value) {
      if (shown == kShownElements) {
        text += ", ...";
        if constexpr (std::ranges::sized_range<const T>) {
          text += " (" + std::to_string(std::ranges::size(value)) + " elements)";
        }
        break;
      }
      text += (shown++ == 0 ? "" : ", ") + harness::describe(element);
    }
    return text + "]";
  } else {
    return "<" + type_name<T>() + ">";
  }
}

}  // namespace harness
