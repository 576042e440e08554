#pragma once
// Whole-file reads and writes. A write never leaves a half-written file under its name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

/// A text that no other process or call gets: this process's id, '-', 16 random hex digits.
std::string unique_token();

/// Writes `bytes` to a temporary file in the directory of `path`, flushes it, then renames it
/// to `path`, replacing any file there. Readers see the old content or the new, never a part.
/// Throws std::system_error or std::filesystem::filesystem_error, naming the failed step; the
/// temporary file is removed then.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

/// The whole content of a file; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vorn
