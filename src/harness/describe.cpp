/*
 * Quotes a text for display and escapes what would be invisible or ambiguous in it, with
 * walk_utf8() telling whole characters from stray bytes.
 */
#include "harness/describe.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "utf8_walk.hpp"

namespace harness {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
  // An escape takes four characters and a closing null; byte 0x1b gives \x1b.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
  out += buffer;
}

}  // namespace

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
            // The control characters without a short escape, and DEL, take the hex form. All of
            // them lie below 0x80, so the cast to one byte loses nothing.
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

}  // namespace harness
