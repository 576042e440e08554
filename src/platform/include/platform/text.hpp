#pragma once
// Paths from the file system as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A path as UTF-8 text; a part with no UTF-8 form becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

/// A file name as the text that names that very file again through path_from_utf8: on POSIX
/// its bytes as they are on disk (UTF-8 or not), on Windows its UTF-16 as UTF-8. Nothing where
/// there is no such text (a Windows name holding a lone surrogate).
std::optional<std::string> exact_name_text(const std::filesystem::path& name);

/// A path from UTF-8 text (lossless for valid UTF-8).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
