#pragma once
// The file system's own path of a file.

#include <filesystem>
#include <optional>

namespace platform {

/// The canonical path of an existing file or directory: absolute, every link, "." and ".."
/// resolved, names as the file system stores them; a relative path is taken from the current
/// directory. Windows opens the path with no access rights (CreateFileW, sharing read, write
/// and delete, backup semantics) and reads GetFinalPathNameByHandleW with flags 0, which gives
/// the verbatim "\\?\C:\..." form. Nothing when the path cannot be opened or its final path
/// cannot be read; never throws.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) noexcept;

}  // namespace platform
