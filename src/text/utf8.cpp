#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes at `p` (with `left` bytes available, lead byte >= 0x80) form one well-formed
// sequence, or, negated, the length of the maximal subpart to replace: the longest prefix that
// could still begin a well-formed sequence, at least one byte.
int sequence_length(const unsigned char* p, std::size_t left) noexcept {
  const unsigned char lead = p[0];
  int length;
  // The second byte's range narrows for E0, ED, F0 and F4: this rules out overlong forms,
  // surrogates and values past U+10FFFF in the same step.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  if (left < 2 || p[1] < low || p[1] > high) return -1;
  for (int i = 2; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= left || p[i] < 0x80 || p[i] > 0xBF) return -i;
  }
  return length;
}

// Skips ASCII eight bytes at a time: captured output is mostly ASCII.
std::size_t skip_ascii(const unsigned char* data, std::size_t at, std::size_t size) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    if ((word & kHighBits) != 0) break;
    at += 8;
  }
  while (at < size && data[at] < 0x80) ++at;
  return at;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  if (data[at] < 0x80) return 1;
  const int length = sequence_length(data + at, text.size() - at);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::string decoded;
  std::size_t clean_from = 0;  // start of the well-formed run not yet copied to `decoded`
  std::size_t at = 0;
  bool replaced = false;
  while ((at = skip_ascii(data, at, size)) < size) {
    const int length = sequence_length(data + at, size - at);
    if (length > 0) {
      at += static_cast<std::size_t>(length);
      continue;
    }
    if (!replaced) decoded.reserve(size + size / 8);
    replaced = true;
    decoded.append(bytes, clean_from, at - clean_from);
    decoded += kReplacement;
    at += static_cast<std::size_t>(-length);
    clean_from = at;
  }
  if (!replaced) return std::string(bytes);
  decoded.append(bytes, clean_from, size - clean_from);
  return decoded;
}

}  // namespace text
