#pragma once
// This process's own standard streams.

#include <cstddef>

namespace platform {

/// Makes standard input, output and error pass bytes through unchanged. The Windows C runtime
/// otherwise writes "\n" as "\r\n" and reads "\r\n" as "\n", which alters message text and
/// breaks byte counts; POSIX streams are byte-exact already, so there it does nothing. Call it
/// before the first read or write. Never throws.
void use_binary_standard_streams() noexcept;

/// Reads up to `size` bytes of this process's standard input into `buffer` and returns how
/// many; 0 at its end (on Windows also when the writer of a pipe has gone). Reads the
/// descriptor or handle itself, past the C++ streams and their buffers: do not mix with
/// std::cin. Throws std::system_error ("read standard input") when standard input is closed or
/// cannot be read (a directory, say), so that a failed read is never taken for its end.
std::size_t read_standard_input(char* buffer, std::size_t size);

}  // namespace platform
