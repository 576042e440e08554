#pragma once
// The messenger's commands. Each takes the arguments after its own name, writes its output
// on the process's standard streams and returns the exit code; a malformed command line throws
// UsageError, a failed file-system step std::system_error / filesystem_error.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/environment.hpp"

namespace vorn {

/// One command: the names it is called by, how the help shows and describes it, and what runs
/// it with the whole command line (its own name first).
struct Command {
  std::string_view name;
  std::string_view synopsis;  ///< the help's left column: its names and arguments
  std::string_view help;
  int (*run)(const Environment& environment, const std::vector<std::string>& args);
  std::string_view other_names[2] = {};
};

/// Every command, in the order the help lists them: the table that run_command dispatches by.
std::span<const Command> commands();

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
