#pragma once
// What the standard streams' bodies provide to the shared flow. Private to the platform layer.

#include <system_error>

namespace platform::detail {

/// Closes standard output's descriptor where closing can report a failed write (POSIX); the
/// system's error, or nothing.
std::error_code close_standard_output() noexcept;

}  // namespace platform::detail
