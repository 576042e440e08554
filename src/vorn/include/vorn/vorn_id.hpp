#pragma once
// Vorn ids: they become a path component, so only a safe alphabet is accepted.

#include <string_view>

namespace vorn {

/// Longest accepted id, in characters.
inline constexpr std::size_t kMaxVornIdLength = 64;

/// Whether `id` is 1 to 64 characters of A-Z a-z 0-9 '.' '_' '-', neither starts nor ends
/// with '.' (which rules out "." and ".." and hidden names, and names Windows would shorten),
/// and is no Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case, with or
/// without an extension): an id means the same on every platform. Ids that differ only in case
/// are different ids, but on a file system that ignores case they share one listener.
bool is_valid_vorn_id(std::string_view id) noexcept;

}  // namespace vorn
