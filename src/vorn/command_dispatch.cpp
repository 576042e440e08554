/*
 * Finds the command named by the first argument and runs it, its result being the exit code. One
 * table holds names, help texts and functions; run_command searches it and commands() lends it to
 * the help listing, so a new entry is both callable and listed. Every function gets the full
 * argument list, and those that do not want the name drop it with after_name.
 */
#include <algorithm>
#include <iostream>

#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"

namespace vorn {
namespace {

// Needs at least the name in `args`, which run_command makes sure of before it calls a command.
std::span<const std::string> after_name(const std::vector<std::string>& args) {
  return std::span(args).subspan(1);
}

// args.front() is the name as typed, so `vorn -h x` complains about "-h" and not about "help".
int show_help(const Environment&, const std::vector<std::string>& args) {
  expect_no_arguments(args.front(), after_name(args));
  std::cout << help_text();
  return kExitOk;
}

int show_version(const Environment&, const std::vector<std::string>& args) {
  expect_no_arguments(args.front(), after_name(args));
  std::cout << "vorn " << kVersion << '\n';
  return kExitOk;
}

// The order here is the order in the help. run_poll takes the arguments with the name still in
// front, because a handoff passes them on to the other binary.
constexpr Command kCommands[] = {
    {"poll", "poll <id> listen [options]", "Listen for messages to <id>; print each as it arrives.",
     &run_poll},
    {"send", "send <id> <text>",
     "Leave <text> in the inbox of <id>; '-' reads standard input.\n"
     "Prints the new message's name. At most 64 MiB unless\n"
     "VORN_MAX_MESSAGE_BYTES allows more.",
     [](const Environment& environment, const std::vector<std::string>& args) {
       return run_send(environment, after_name(args));
     }},
    {"list", "list",
     "One row per listener: id, state (live, stale, stopped), pid, number of undelivered "
     "messages.",
     [](const Environment& environment, const std::vector<std::string>& args) {
       return run_list(environment, after_name(args));
     }},
    {"whoami", "whoami", "Print your own vorn id (from VORN_ID).",
     [](const Environment& environment, const std::vector<std::string>& args) {
       return run_whoami(environment, after_name(args));
     }},
    {"help", "help, --help, -h", "Show this help.", &show_help, {"--help", "-h"}},
    {"--version", "--version", "Show the version.", &show_version},
};

// Empty alternatives are skipped, so an empty first argument matches nothing and ends as an
// unknown command.
bool is_called(const Command& command, std::string_view name) {
  return name == command.name || std::ranges::any_of(command.other_names, [&](auto other) {
           return !other.empty() && name == other;
         });
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

int run_command(const Environment& environment, const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing command");
  const std::string& name = args.front();
  for (const Command& command : kCommands) {
    if (is_called(command, name)) return command.run(environment, args);
  }
  throw UsageError("unknown command '" + name + "'");
}

}  // namespace vorn
