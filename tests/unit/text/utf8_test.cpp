// UTF-8 decoding with replacement.

#include "text/utf8.hpp"

#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
  harness::RowName name;
  std::string bytes;
  std::string decoded;
};

std::string repeat_fffd(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kFffd;
  return text;
}

// Whether `text` is well-formed UTF-8, judged by a second, slower reading of the rules: the
// code point each sequence spells must need that many bytes and be a scalar value.
bool well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80       ? 1
                 : lead >> 5 == 6  ? 2
                 : lead >> 4 == 14 ? 3
                 : lead >> 3 == 30 ? 4
                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 2) return false;
      point = point << 6 | (next & 0x3F);
    }
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < minimum[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

const std::string kR = kFffd;

const DecodeCase kDecodeCases[] = {
    // The Unicode standard's own examples (chapter 3, U+FFFD substitution).
    {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
    {"non_shortest_forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", repeat_fffd(8) + "A"},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", repeat_fffd(8) + "A"},
    {"past_10FFFF", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", repeat_fffd(5) + "A" + kR + kR + "B"},
    {"truncated", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", repeat_fffd(4) + "A"},
    // Edges of each rule.
    {"overlong_lead_F0_80_80", "\xF0\x80\x80", repeat_fffd(3)},
    {"truncated_at_the_end", "ab\xE2\x82", "ab" + kR},
    {"lone_continuation", "\x80", kR},
    {"C0_and_C1_leads", "\xC0\x80\xC1\xBF", repeat_fffd(4)},
    {"F5_and_above", "\xF5\x80\xFE\xFF", repeat_fffd(4)},
    {"lead_then_ASCII",
     "\xC3"
     "A",
     kR + "A"},
    {"F4_90", "\xF4\x90\x80\x80", repeat_fffd(4)},
    {"three_of_four_bytes_then_more",
     "\xF0\x9F\x98"
     "x\xF0\x9F\x98\x80",
     kR + "x\xF0\x9F\x98\x80"},
    {"NUL_passes", std::string("a\0b", 3), std::string("a\0b", 3)},
};

HARNESS_TABLE_TEST(decoding_replaces_each_maximal_subpart, kDecodeCases, const DecodeCase& c) {
  harness::require_eq(text::decode_utf8_lossy(c.bytes), c.decoded);
}

HARNESS_TEST(valid_utf8_comes_back_unchanged) {
  const char* const texts[] = {
      "",
      "plain ASCII, longer than one eight-byte word",
      "\xC2\x80 \xDF\xBF",                                    // U+0080, U+07FF
      "\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",  // U+0800, U+D7FF, U+E000, U+FFFF
      "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",                    // U+10000, U+10FFFF
      "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
  };
  for (const char* valid : texts) harness::require_eq(text::decode_utf8_lossy(valid), valid);
}

HARNESS_TEST(bad_byte_is_found_at_every_offset_of_an_ascii_run) {
  // The ASCII fast path works in words; a bad byte must be caught wherever it falls.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string bytes(20, 'x');
    bytes[at] = '\xFF';
    std::string expected(20, 'x');
    expected.replace(at, 1, kFffd);
    harness::require_eq(text::decode_utf8_lossy(bytes), expected, "offset " + std::to_string(at));
  }
}

HARNESS_TEST(every_short_input_decodes_to_well_formed_text) {
  // All two-byte inputs, and three-byte inputs led by a multi-byte lead: the result is
  // well-formed, and decoding it again changes nothing.
  const auto check = [&](const std::string& input) {
    const std::string decoded = text::decode_utf8_lossy(input);
    if (!well_formed(decoded) || text::decode_utf8_lossy(decoded) != decoded) {
      harness::fail("bad decoding of " + harness::describe(input));
    }
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xC2 || a > 0xF4) continue;
      for (int c = 0x70; c < 0xC8; ++c) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
}
