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

/// Which of this process's standard streams it was started without.
struct ClosedStandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

/// Puts the null device in the place of each standard stream this process was started without
/// (POSIX: descriptor 0, 1 or 2 closed; Windows: an invalid standard handle, or one on a
/// directory, as Wine gives for a closed descriptor), so that a file opened later never takes
/// its place and receives what was meant for that stream. Children
/// still get the stream as this process got it (POSIX: the stand-in closes on exec; Windows: the
/// system's standard handle stays as it was, only the C runtime's stream writes to the null
/// device; reading standard input still fails as it would have). Call it first thing in main.
/// Returns which streams were missing; never throws.
ClosedStandardStreams open_closed_standard_streams() noexcept;

/// Flushes what the C and C++ streams hold for standard output and closes it (POSIX: the
/// descriptor too), so that output that never reached its file (a full disk, say) is noticed.
/// Nothing when all of it got through, the system's error otherwise. Call it once, on the way
/// out; nothing may write to standard output afterwards.
std::error_code finish_standard_output() noexcept;

/// Reads up to `size` bytes of this process's standard input into `buffer` and returns how
/// many; 0 at its end (on Windows also when the writer of a pipe has gone). Reads the
/// descriptor or handle itself, past the C++ streams and their buffers: do not mix with
/// std::cin. Throws std::system_error ("read standard input") when standard input is closed or
/// cannot be read (a directory, say), so that a failed read is never taken for its end. While
/// the writer gives nothing it waits in slices of at most a quarter second and gives up as soon
/// as `stop` returns true, throwing with std::errc::operation_canceled; on Windows a read from
/// a pipe runs on a short-lived thread of its own for that, as write_standard_output's does.
std::size_t read_standard_input(char* buffer, std::size_t size,
                                const std::function<bool()>& stop = {});

/// Writes all of `bytes` to standard output, past any C or C++ stream buffer. While the reader
/// takes nothing it waits in slices of at most a quarter second and gives up once `stop`
/// returns true, so that a reader that stopped reading cannot hold the process for ever; `stop`
/// is asked after each piece, so what the reader takes at once goes out even then. Returns
/// nothing when all was written, std::errc::operation_canceled when stopped, the system's error
/// otherwise (a reader gone: broken pipe). `stop` is asked on the calling thread only. On Windows
/// a write to a pipe runs on a short-lived thread of its own, so that a stop can cancel it while
/// it waits; a write to a console or a file is made on the calling thread, as it takes no wait.
/// Where `written` is given it says how many of `bytes` went out, also when the write failed.
std::error_code write_standard_output(std::string_view bytes, const std::function<bool()>& stop,
                                      std::size_t* written = nullptr);

/// write_standard_output() for standard error: a reader that never reads it cannot hold the
/// process for ever either. Do not mix with unflushed writes through std::cerr.
std::error_code write_standard_error(std::string_view bytes, const std::function<bool()>& stop);

/// Writes what standard error takes at once of `bytes`, for a warning after which the process
/// goes on: a reader who takes nothing must not hold it up. POSIX never waits (a pipe without
/// room takes nothing); Windows, which cannot ask a pipe for room, waits at most a quarter
/// second for its reader. How many bytes went out; never throws.
std::size_t write_standard_error_at_once(std::string_view bytes) noexcept;

}  // namespace platform
