#pragma once
// The messenger's commands. Each takes the arguments after its own name, writes its output
// on the process's standard streams and returns the exit code; a malformed command line throws
// UsageError, a failed file-system step std::system_error / filesystem_error.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/option_table.hpp"
#include "vorn/environment.hpp"

namespace vorn {

/// One command: the names it is called by, how the help shows and describes it, its options
/// and what runs it with the whole command line (its own name first). The help, the manual page
/// and the shell completion are all made from this table.
struct Command {
  std::string_view name;
  std::string_view synopsis;  ///< how it is called, after "vorn ": its name and arguments
  std::string_view help;
  /// Its options as the help lists them (their setters do nothing), "-h, --help" aside, which
  /// every command takes.
  std::vector<text::Option> (*options)();
  int (*run)(const Environment& environment, const std::vector<std::string>& args);
  std::string_view other_names[2] = {};
  /// For the build only (the manual page and the completion script): in no listing.
  bool hidden = false;
};

/// Every command, in the order the help lists them: the table that run_command dispatches by.
std::span<const Command> commands();

/// The command called `name` (by its name or another), or nullptr.
const Command* find_command(std::string_view name);

/// Runs the command that `args` (the process's arguments without the program) names; with "-h"
/// or "--help" among its options, shows that command's help instead.
int run_command(const Environment& environment, const std::vector<std::string>& args);

int run_whoami(const Environment& environment, std::span<const std::string> args);
int run_list(const Environment& environment, std::span<const std::string> args);
int run_live(const Environment& environment, std::span<const std::string> args);
int run_send(const Environment& environment, std::span<const std::string> args);
int run_read(const Environment& environment, std::span<const std::string> args);

/// `all_args` is the whole command line ("poll" included): a relay hands it on.
int run_poll(const Environment& environment, const std::vector<std::string>& all_args);

}  // namespace vorn
