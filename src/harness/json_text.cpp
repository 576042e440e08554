#include "json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>
#include <utility>

#include "text/utf8.hpp"

namespace harness {
namespace {

// The characters RFC 8259 gives a short escape.
constexpr std::pair<char, std::string_view> kShortEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"},
};

// `text` as a JSON string, quotes included: what RFC 8259 requires escaped is, the other
// control characters as \u00XX. Once the text is valid UTF-8, only ASCII needs escaping, and
// every other byte goes out as it is.
void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char byte : text::decode_utf8_lossy(text)) {
    const auto* escape =
        std::ranges::find(kShortEscapes, byte, &std::pair<char, std::string_view>::first);
    if (escape != std::end(kShortEscapes)) {
      out += escape->second;
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += byte;
    }
  }
  out += '"';
}

// The shortest text that reads back as `value`, and still as a number with a fraction or an
// exponent, so that a reader keeps it a floating-point number. JSON has no infinity or NaN.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void new_line(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

}  // namespace

Json Json::array(Array elements) {
  Json json;
  json.value_ = std::move(elements);
  return json;
}

Json Json::object(std::initializer_list<Member> members) {
  Json json;
  json.value_ = Object(members);
  return json;
}

void Json::add(std::string name, Json value) {
  std::get<Object>(value_).emplace_back(std::move(name), std::move(value));
}

void Json::push(Json value) { std::get<Array>(value_).push_back(std::move(value)); }

void Json::write(std::string& out, int indent, int depth) const {
  const bool lines = indent >= 0;
  // The elements of an array or the members of an object, each on a line of its own when
  // indented; an empty one stays on its opening line.
  const auto write_each = [&](const auto& items, char open, char close, auto&& write_item) {
    out += open;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      if (lines) new_line(out, indent, depth + 1);
      write_item(items[i]);
    }
    if (lines && !items.empty()) new_line(out, indent, depth);
    out += close;
  };
  std::visit(
      [&]<typename Value>(const Value& value) {
        if constexpr (std::same_as<Value, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::same_as<Value, bool>) {
          out += value ? "true" : "false";
        } else if constexpr (std::same_as<Value, double>) {
          write_double(out, value);
        } else if constexpr (std::integral<Value>) {
          write_integer(out, value);
        } else if constexpr (std::same_as<Value, std::string>) {
          write_string(out, value);
        } else if constexpr (std::same_as<Value, Array>) {
          write_each(value, '[', ']',
                     [&](const Json& element) { element.write(out, indent, depth + 1); });
        } else {
          write_each(value, '{', '}', [&](const Member& member) {
            write_string(out, member.name);
            out += lines ? ": " : ":";
            member.value.write(out, indent, depth + 1);
          });
        }
      },
      value_);
}

std::string json_text(const Json& value, int indent) {
  std::string out;
  value.write(out, indent, 0);
  return out;
}

}  // namespace harness
