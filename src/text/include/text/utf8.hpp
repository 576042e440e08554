#pragma once
// UTF-8 as it arrives at the edges of the system, in bytes from children and from files.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// Decodes `bytes` as UTF-8, replacing each invalid sequence with U+FFFD the way the Unicode
/// standard recommends (one replacement per maximal subpart). The result is valid UTF-8, and
/// valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]` (which must
/// exist), or 0 when none starts there: a stray continuation byte, an overlong form, a
/// surrogate, a code point past U+10FFFF or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

}  // namespace text
