#pragma once
// Text at the edges of the system: bytes from children and paths from the file system.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Decodes `bytes` as UTF-8, replacing each invalid sequence with U+FFFD the way the Unicode
/// standard recommends (one replacement per maximal subpart). The result is valid UTF-8, and
/// valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]` (which must
/// exist), or 0 when none starts there: a stray continuation byte, an overlong form, a
/// surrogate, a code point past U+10FFFF or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

/// A path as UTF-8 text; a part with no UTF-8 form becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

/// A file name as the text that names that very file again through path_from_utf8: on POSIX
/// its bytes as they are on disk (UTF-8 or not), on Windows its UTF-16 as UTF-8. Nothing where
/// there is no such text (a Windows name holding a lone surrogate).
std::optional<std::string> exact_name_text(const std::filesystem::path& name);

/// A path from UTF-8 text (lossless for valid UTF-8).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
