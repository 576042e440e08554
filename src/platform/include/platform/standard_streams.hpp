#pragma once
// This process's own standard streams.

#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>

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

/// Writes all of `bytes` to standard output, past any C or C++ stream buffer. While the reader
/// takes nothing it waits in slices of at most a quarter second and gives up as soon as `stop`
/// returns true, so that a reader that stopped reading cannot hold the process for ever. Returns
/// nothing when all was written, std::errc::operation_canceled when stopped, the system's error
/// otherwise (a reader gone: broken pipe). `stop` is asked on the calling thread only. On Windows
/// a write to a pipe runs on a short-lived thread of its own, so that a stop can cancel it while
/// it waits; a write to a console or a file is made on the calling thread, as it takes no wait.
std::error_code write_standard_output(std::string_view bytes, const std::function<bool()>& stop);

/// write_standard_output() for standard error: a reader that never reads it cannot hold the
/// process for ever either. Do not mix with unflushed writes through std::cerr.
std::error_code write_standard_error(std::string_view bytes, const std::function<bool()>& stop);

}  // namespace platform
