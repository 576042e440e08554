#pragma once
// This process's own command line.

#include <string>
#include <vector>

namespace platform {

/// The arguments this process was started with, as UTF-8, the program name first. Linux reads
/// /proc/self/cmdline; Windows splits GetCommandLineW() with CommandLineToArgvW. Throws
/// std::system_error when the system cannot say.
std::vector<std::string> command_line_arguments();

}  // namespace platform
