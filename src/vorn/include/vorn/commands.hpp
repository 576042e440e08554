#pragma once
// The messenger's commands. Each takes the arguments after its own name, writes its output
// on the process's standard streams and returns the exit code; a malformed command line throws
// UsageError, a failed file-system step std::system_error / filesystem_error.

#include <span>
#include <string>
#include <vector>

#include "vorn/environment.hpp"

namespace vorn {

/// The help text: the banner "Carrier vorn messaging" on its first line, then every command,
/// option, environment variable and exit code.
std::string help_text();

/// Runs the command that `args` (the process's arguments without the program) names.
int run_command(const Environment& environment, const std::vector<std::string>& args);

int run_whoami(const Environment& environment, std::span<const std::string> args);
int run_list(const Environment& environment, std::span<const std::string> args);
int run_send(const Environment& environment, std::span<const std::string> args);

/// `all_args` is the whole command line ("poll" included): a relay hands it on.
int run_poll(const Environment& environment, const std::vector<std::string>& all_args);

}  // namespace vorn
