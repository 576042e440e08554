#pragma once
// Whether another installed copy of the messenger should take over, and which.

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

/// The pending handoff target: the messenger executable (kExecutableFileName) directly inside
/// the install path that the host manifest under `home` names for the messenger's plugin, when
/// that file exists and is not the running executable. Nothing when the manifest is missing,
/// unreadable or malformed, names no install path, or names one that is empty or relative (a
/// relative path would pick a binary by the current directory), when no such file exists, or
/// when the running executable cannot be told. Nothing too, said once in the process on stderr
/// with the reason, when users other than this one and the administrator could change the file
/// (see platform::why_others_can_change). Never throws.
std::optional<std::filesystem::path> pending_handoff_target(const std::filesystem::path& home);

/// The host manifest's bytes under `home`, read as pending_handoff_target reads them (a regular
/// file of at most 1 MiB); empty when it cannot be had. A change of install tells a new target
/// from one that already failed. Never throws (but std::bad_alloc).
std::string manifest_text(const std::filesystem::path& home);

}  // namespace vorn
