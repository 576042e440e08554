#pragma once
// Paths from the file system as text.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

/// A path as UTF-8 text; a part with no UTF-8 form becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

/// A path from UTF-8 text (lossless for valid UTF-8).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
