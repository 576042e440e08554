#pragma once
// What the messenger tells about itself: its help, its manual page vorn(1) and its bash
// completion, all made from the command table (see commands()) and the tables here, so that
// none of them can name a command, option, variable or file the others leave out.

#include <span>
#include <string>
#include <string_view>

#include "vorn/commands.hpp"

namespace vorn {

/// A name and what it means: an environment variable, or a file of a listener's folder.
struct ManualEntry {
  std::string_view name;
  std::string_view text;
};

/// Every environment variable the messenger reads, in the order the help lists them.
std::span<const ManualEntry> environment_variables();

/// Every entry of a listener's folder, vornery/<id> under the plugin home; folders end in '/'.
std::span<const ManualEntry> listener_files();

/// Command lines a newcomer starts from, and what each does.
std::span<const ManualEntry> examples();

/// The help text: the banner "Carrier vorn messaging" on its first line, then every command
/// with its options, every environment variable, the listener's files and the exit codes.
std::string help_text();

/// One command's help: how it is called, what it does, its options ("-h, --help" first).
std::string command_help(const Command& command);

/// The manual page vorn(1), in roff (man macros): the same commands, options, variables and
/// files as help_text().
std::string manual_page();

/// A bash completion script for vorn: its commands, each command's options, the values of
/// --format, and listener ids where a command takes one.
std::string bash_completion();

}  // namespace vorn
