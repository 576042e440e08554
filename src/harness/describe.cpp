#include "harness/describe.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace harness {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
  out += buffer;
}

}  // namespace

std::string describe(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // Valid UTF-8 reads as itself; a stray byte shows as an escape so it cannot hide.
      if (const std::size_t length = platform::utf8_sequence_length(text, i)) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        append_hex_escape(out, byte);
        ++i;
      }
      continue;
    }
    switch (byte) {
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
        if (byte < 0x20 || byte == 0x7F) {
          append_hex_escape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string describe(bool value) { return value ? "true" : "false"; }

}  // namespace harness
