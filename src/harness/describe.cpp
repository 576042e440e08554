/*
 * Turns values, types and exceptions into the text that failure messages show. Texts, paths and
 * ASCII characters go through the one escaping routine for string views, so they look alike
 * wherever they appear; numbers go through std::to_chars, which ignores the locale. The functions
 * for exceptions rethrow the one in flight to learn its type, so they must be called from within a
 * catch handler.
 */
#include "harness/describe.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include "utf8_walk.hpp"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
// Guards the calls that demangle type names and that ask for the type of the current exception.
#define HARNESS_HAS_CXXABI 1
#endif

namespace harness {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
  out += buffer;
}

// Without a precision, to_chars writes the shortest digits that read back as the same value of
// type T. That is why float has its own path: 0.1f gives "0.1", where widening it to double first
// would show the rounding error.
template <typename T>
std::string chars_of(T value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating null, so the string is built from the range up to `end`.
  return error == std::errc{} ? std::string(buffer, end) : std::string("?");
}

// The names compilers give the standard library's inline namespaces, which readers never write.
void drop_inline_namespaces(std::string& name) {
  for (const std::string_view inline_namespace : {"__cxx11::", "__1::"}) {
    for (auto at = name.find(inline_namespace); at != name.npos; at = name.find(inline_namespace)) {
      name.erase(at, inline_namespace.size());
    }
  }
}

std::string chars_of_hex(std::uintptr_t value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  return error == std::errc{} ? std::string(buffer, end) : std::string("?");
}

// What a thrown value that is no std::exception holds, for the types thrown often enough.
std::string thrown_value() {
  // Handlers do no numeric conversions, so each type needs its own; a thrown short, for instance,
  // reaches the last one. An empty result can stand for "not known" because even an empty text is
  // described as two quotes.
  try {
    throw;
  } catch (const char* text) {
    return describe(text);
  } catch (const std::string& text) {
    return describe(text);
  } catch (int value) {
    return describe(value);
  } catch (long value) {
    return describe(value);
  } catch (long long value) {
    return describe(value);
  } catch (unsigned value) {
    return describe(value);
  } catch (unsigned long value) {
    return describe(value);
  } catch (unsigned long long value) {
    return describe(value);
  } catch (double value) {
    return describe(value);
  } catch (...) {
    return {};
  }
}

}  // namespace

// Control characters without a short escape show in hex, so an escape character reads \x1b. Quotes
// and backslashes are escaped too, which keeps a real line break distinct from a backslash
// followed by n.
std::string describe(std::string_view text) {
  std::string out = "\"";
  // Valid UTF-8 reads as itself; a stray byte shows as an escape so it cannot hide.
  walk_utf8(
      text,
      [&](std::string_view bytes, char32_t code_point) {
        switch (code_point) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          default:
            if (code_point < 0x20 || code_point == 0x7F) {
              append_hex_escape(out, static_cast<unsigned char>(code_point));
            } else {
              out += bytes;
            }
        }
      },
      [&](unsigned char byte) { append_hex_escape(out, byte); });
  out += '"';
  return out;
}

std::string describe(bool value) { return value ? "true" : "false"; }

std::string type_name(const std::type_info& type) {
  std::string name = type.name();
#ifdef HARNESS_HAS_CXXABI
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter. If it fails, the
  // name stays as type_info gave it.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  if (status == 0 && demangled) name = demangled.get();
#endif
  // This must come before the search below: std::__cxx11::basic_string matches kString only once
  // the inline namespace is gone.
  drop_inline_namespaces(name);
  // The one spelling readers know for the standard text type.
  constexpr std::string_view kString =
      "std::basic_string<char, std::char_traits<char>, std::allocator<char> >";
  for (auto at = name.find(kString); at != name.npos; at = name.find(kString)) {
    name.replace(at, kString.size(), "std::string");
  }
  return name;
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    // typeid on the reference gives the dynamic type, so a std::runtime_error is named as such and
    // not as std::exception.
    return type_name(typeid(error)) + ": " + error.what();
  } catch (...) {
#ifdef HARNESS_HAS_CXXABI
    const std::type_info* type = abi::__cxa_current_exception_type();
    // The type can be null for an exception that did not come from C++, and dereferencing it below
    // would then be invalid.
    if (type == nullptr) return "an exception of unknown type";
    const std::string value = thrown_value();
    return value.empty() ? type_name(*type) : type_name(*type) + ": " + value;
#else
    return "an exception that is not a std::exception";
#endif
  }
}

namespace detail {

// A string_view must not be made from a null pointer. The null case has no quotes, which tells it
// from a text that reads nullptr.
std::string describe_text_pointer(const char* text) {
  return text == nullptr ? "nullptr" : describe(std::string_view{text});
}

std::string describe_number(double value) { return chars_of(value); }
std::string describe_number(float value) { return chars_of(value); }
std::string describe_number(long double value) { return chars_of(value); }
std::string describe_number(long long value) { return chars_of(value); }
std::string describe_number(unsigned long long value) { return chars_of(value); }

// The two quote characters come first because the text escaping would escape the double quote and
// leave the single one bare, the reverse of what a character needs. From 0x80 on the code point is
// shown by number, 0xE9 as 'U+00E9'.
std::string describe_character(char32_t code_point) {
  if (code_point == '\'') return R"('\'')";
  if (code_point == '"') return R"('"')";
  if (code_point >= 0x80) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code_point));
    return "'" + std::string(buffer) + "'";
  }
  // Escaped as in a text, then quoted as a character.
  const std::string quoted =
      describe(std::string_view(std::string(1, static_cast<char>(code_point))));
  // Swaps the double quotes describe put around the text for single ones: a line break arrives as
  // "\n" in double quotes and leaves as '\n'.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// A single byte from 0x80 up is no whole UTF-8 character, so it shows as a byte, such as '\xe9',
// and not as a code point.
std::string describe_byte(unsigned char byte) {
  if (byte < 0x80) return describe_character(byte);
  std::string out = "'";
  append_hex_escape(out, byte);
  return out + "'";
}

std::string describe_address(const void* address) {
  return "0x" + chars_of_hex(reinterpret_cast<std::uintptr_t>(address));
}

std::string describe_error(const std::error_category& category, int value) {
  return std::string(category.name()) + ":" + std::to_string(value) + " (" +
         category.message(value) + ")";
}

std::string describe_path(const std::filesystem::path& path) {
  // u8string gives UTF-8 whatever the platform's own path encoding is, which is the form describe
  // expects. The view below points into this local, so it must live until describe has returned.
  const std::u8string text = path.u8string();
  return describe(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace detail

}  // namespace harness
