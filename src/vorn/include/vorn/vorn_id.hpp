#pragma once
// Vorn ids: they become a path component, so only a safe alphabet is accepted.

#include <string_view>

namespace vorn {

/// Longest accepted id, in characters.
inline constexpr std::size_t kMaxVornIdLength = 64;

/// Whether `id` is 1 to 64 characters of A-Z a-z 0-9 '.' '_' '-' and does not start with
/// '.' (which rules out "." and ".." and hidden names).
bool is_valid_vorn_id(std::string_view id) noexcept;

}  // namespace vorn
