#pragma once
// How many files this process may hold open at once.

#include <cstdint>
#include <optional>

namespace platform {

/// Raises this process's limit on open descriptors as far as it is allowed to (POSIX: the soft
/// RLIMIT_NOFILE up to the hard one; children inherit it) and returns the limit now in force;
/// the limit as it was when it cannot be raised. Nothing where there is no such limit to speak
/// of (Windows: handles are bounded only by memory). Never throws.
std::optional<std::uint64_t> raise_open_file_limit() noexcept;

}  // namespace platform
