#pragma once
// Temporary directories.

#include <filesystem>
#include <string_view>

namespace platform {

/// A fresh, empty directory with a unique name under the system's temporary directory
/// (TMPDIR on POSIX, GetTempPathW on Windows), created so that no other user can take it over.
/// Destroying the value removes the directory with everything inside; errors while removing
/// are ignored. One owner: not copyable, movable.
class TempDir {
 public:
  /// Throws std::system_error when the directory cannot be created.
  explicit TempDir(std::string_view prefix = "vorn-");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// Absolute path of the directory; empty after a move.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform
