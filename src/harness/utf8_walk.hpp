#pragma once
// One walk over text that may or may not be UTF-8, shared by every writer that escapes text for
// a format (failure reports, XML) so that they agree on what counts as a character.

#include <cstddef>
#include <string_view>

#include "text/utf8.hpp"

namespace harness {

/// Calls `on_character(bytes, code_point)` for each well-formed UTF-8 sequence of `text` (ASCII
/// included), in order, and `on_stray(byte)` for each byte that starts none (a stray
/// continuation byte, an overlong form, a surrogate, a sequence cut short).
template <typename OnCharacter, typename OnStray>
void walk_utf8(std::string_view text, OnCharacter&& on_character, OnStray&& on_stray) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : text::utf8_sequence_length(text, i);
    if (length == 0) {
      on_stray(lead);
      ++i;
      continue;
    }
    // The sequence is well-formed, so its payload bits are all there is to read.
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    on_character(text.substr(i, length), code_point);
    i += length;
  }
}

}  // namespace harness
