#include "xml_text.hpp"

#include <string>
#include <string_view>

#include "utf8_walk.hpp"

namespace harness {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// XML 1.0 allows tab, line feed, carriage return and everything from U+0020 but surrogates
// (which are not UTF-8) and U+FFFE/U+FFFF; it discourages DEL, the C1 controls and the
// noncharacters (U+FDD0..U+FDEF and the last two code points of every plane).
bool carried(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return (c & 0xFFFE) != 0xFFFE;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(
      text,
      [&](std::string_view bytes, char32_t c) {
        switch (c) {
          case '&':
            out += "&amp;";
            break;
          case '<':
            out += "&lt;";
            break;
          case '>':
            out += "&gt;";
            break;
          case '"':
            out += "&quot;";
            break;
          case '\'':
            out += "&apos;";
            break;
          case '\n':
            out += "&#10;";
            break;
          case '\r':
            out += "&#13;";
            break;
          case '\t':
            out += "&#9;";
            break;
          default:
            out += carried(c) ? bytes : kReplacement;
        }
      },
      [&](unsigned char) { out += kReplacement; });
  return out;
}

}  // namespace harness
