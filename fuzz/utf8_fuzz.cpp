// Arbitrary bytes through lossy UTF-8 decoding, checked against a reference written from the
// definition: a sequence is well-formed when it is the shortest encoding of a scalar value, and
// each maximal prefix of one that goes no further becomes one U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/utf8.hpp"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The UTF-8 encoding of a scalar value (not a surrogate, at most U+10FFFF).
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Whether `bytes` is exactly one well-formed sequence: decode it bit by bit, whatever the lead,
// and accept it only when the value is a scalar value whose encoding gives back these bytes.
bool is_one_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t lead_bits[] = {7, 5, 4, 3};
  const std::size_t length = bytes.size();
  if (length > 4) return false;
  char32_t value = lead & ((1u << lead_bits[length - 1]) - 1);
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  const bool scalar = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  return scalar && encode(value) == bytes;
}

// Whether `bytes` (two or three of them) can be continued into a well-formed sequence: only a
// second byte has a narrowed range, so padding with 0x80 decides it.
bool begins_a_sequence(std::string_view bytes) {
  for (std::size_t length = bytes.size() + 1; length <= 4; ++length) {
    std::string candidate{bytes};
    candidate.resize(length, '\x80');
    if (is_one_sequence(candidate)) return true;
  }
  return false;
}

// How the input should decode; `valid` says whether nothing had to be replaced.
std::string reference_decode(std::string_view bytes, bool& valid) {
  std::string out;
  valid = true;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t taken = 0;
    for (std::size_t length = 1; length <= 4 && at + length <= bytes.size(); ++length) {
      if (is_one_sequence(bytes.substr(at, length))) taken = length;
    }
    if (taken > 0) {
      out += bytes.substr(at, taken);
      at += taken;
      continue;
    }
    // The maximal subpart: the longest prefix that could still be continued, at least one byte.
    std::size_t subpart = 1;
    while (subpart < 3 && at + subpart < bytes.size() &&
           begins_a_sequence(bytes.substr(at, subpart + 1))) {
      ++subpart;
    }
    out += kReplacement;
    at += subpart;
    valid = false;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string decoded = text::decode_utf8_lossy(input);

  bool input_valid = false;
  const std::string expected = reference_decode(input, input_valid);
  fuzz::require(decoded == expected, "one U+FFFD per maximal subpart, the rest unchanged");
  bool output_valid = false;
  reference_decode(decoded, output_valid);
  fuzz::require(output_valid, "output is valid UTF-8");
  fuzz::require(!input_valid || decoded == input, "valid input comes back unchanged");
  fuzz::require(text::decode_utf8_lossy(decoded) == decoded, "decoding twice changes nothing");
  return 0;
}
