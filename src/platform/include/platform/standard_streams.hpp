#pragma once
// This process's own standard streams.

namespace platform {

/// Makes standard input, output and error pass bytes through unchanged. The Windows C runtime
/// otherwise writes "\n" as "\r\n" and reads "\r\n" as "\n", which alters message text and
/// breaks byte counts; POSIX streams are byte-exact already, so there it does nothing. Call it
/// before the first read or write. Never throws.
void use_binary_standard_streams() noexcept;

}  // namespace platform
