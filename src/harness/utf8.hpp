#pragma once
// UTF-8 well-formedness, shared by the places that quote text for people and for XML.

#include <cstddef>
#include <string_view>

namespace harness::detail {

/// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence that starts at `text[at]`, or 0
/// when none starts there (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

}  // namespace harness::detail
