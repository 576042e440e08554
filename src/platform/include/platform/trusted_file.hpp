#pragma once
// Whether a file that this process is about to run could have been changed by someone else.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// Why users other than this process's own and the administrator could have changed `file`, or
/// could change it before it runs, in words naming the path at fault: the file or a directory
/// on its way (as named and with links resolved) belongs to another user, the file can be
/// written by its group or by everyone, or a directory on its way can be written so without
/// the sticky bit (which keeps others from renaming what is not theirs), or it cannot be
/// looked at. Nothing when only they can, and always nothing on Windows, where a file's access
/// list is left to its installer. Never throws (but std::bad_alloc).
std::optional<std::string> why_others_can_change(const std::filesystem::path& file);

}  // namespace platform
