#pragma once
// Files for their owner alone: whatever a process makes from now on, and a file or directory
// made earlier with a looser mode.

#include <filesystem>
#include <system_error>

namespace platform {

/// From now on every file and directory this process creates, and a child it starts creates,
/// is for its owner alone whatever umask the process was started with: POSIX sets the umask to
/// 077, so new files are at most 0600 and new directories 0700. Windows: nothing; a new file
/// keeps the access its directory hands down. Never fails.
void keep_new_files_private() noexcept;

/// Takes group and other access away from `path` (a link itself is left as it is, never
/// followed) when this process's user owns it and it has any; nothing otherwise, and nothing on
/// Windows. Never throws; `error` says why it could not.
void make_private(const std::filesystem::path& path, std::error_code& error) noexcept;

}  // namespace platform
