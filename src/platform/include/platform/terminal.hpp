#pragma once
// Whether a person is watching standard output.

#include <cstddef>

namespace platform {

/// Whether standard output is a terminal that understands ANSI colour sequences (isatty on
/// POSIX; a console on Windows, on which this also turns on virtual-terminal processing).
/// False when output goes to a file or pipe, or the console refuses; never throws.
bool stdout_is_color_terminal() noexcept;

/// How many columns the terminal on standard output shows; 80 when that cannot be told (not a
/// terminal, or one that does not say).
std::size_t stdout_terminal_columns() noexcept;

}  // namespace platform
