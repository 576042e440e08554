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

/// Makes `root` the system's temporary directory for this process and for the processes it
/// starts from now on (TMPDIR on POSIX; TMP and TEMP, which GetTempPathW reads, on Windows), so
/// that TempDir and every child put their temporary files under it. Changes the environment:
/// call it before other threads start. Throws std::system_error when it cannot.
void set_temp_root(const std::filesystem::path& root);

}  // namespace platform
