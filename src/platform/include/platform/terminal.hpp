#pragma once
// Whether a person is watching standard output.

namespace platform {

/// Whether standard output is a terminal that understands ANSI colour sequences (isatty on
/// POSIX; a console on Windows, on which this also turns on virtual-terminal processing).
/// False when output goes to a file or pipe, or the console refuses; never throws.
bool stdout_is_color_terminal() noexcept;

}  // namespace platform
