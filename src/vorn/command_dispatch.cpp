#include <algorithm>
#include <iostream>
#include <iterator>

#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"
#include "vorn/manual.hpp"

namespace vorn {
namespace {

// Needs at least the name in `args`, which run_command makes sure of before it calls a command.
std::span<const std::string> after_name(const std::vector<std::string>& args) {
  return std::span(args).subspan(1);
}

int show_help(const Environment&, const std::vector<std::string>& args) {
  // Its arguments are command names, "--version" among them: none is an option of its own.
  std::vector<std::string> named;
  std::ranges::remove_copy(after_name(args), std::back_inserter(named), "--");
  if (named.empty()) {
    std::cout << help_text();
    return kExitOk;
  }
  const Command* command = find_command(named.front());
  if (command == nullptr || command->hidden) {
    throw UsageError(args.front() + ": unexpected argument '" + named.front() +
                     "', which is no command");
  }
  if (named.size() > 1) throw UsageError(args.front() + ": unexpected argument '" + named[1] + "'");
  std::cout << command_help(*command);
  return kExitOk;
}

int show_version(const Environment&, const std::vector<std::string>& args) {
  expect_no_arguments(args.front(), after_name(args));
  std::cout << "vorn " << kVersion << '\n';
  return kExitOk;
}

int show_manual_page(const Environment&, const std::vector<std::string>& args) {
  expect_no_arguments(args.front(), after_name(args));
  std::cout << manual_page();
  return kExitOk;
}

int show_completion(const Environment&, const std::vector<std::string>& args) {
  const auto shells = parse_command_arguments(args.front(), after_name(args), {});
  if (shells.size() != 1 || shells.front() != "bash") {
    throw UsageError(args.front() + ": name the shell: bash");
  }
  std::cout << bash_completion();
  return kExitOk;
}

std::vector<text::Option> no_options() { return {}; }

std::vector<text::Option> poll_options() {
  PollOptions unused;
  return text::described_only(poll_option_table(unused));
}

std::vector<text::Option> format_options() {
  Format unused;
  const text::Option options[] = {format_option("", unused)};
  return text::described_only(options);
}

std::vector<text::Option> read_options() {
  ReadOptions unused;
  return text::described_only(read_option_table(unused));
}

template <int (*run)(const Environment&, std::span<const std::string>)>
int after_own_name(const Environment& environment, const std::vector<std::string>& args) {
  return run(environment, after_name(args));
}

const Command kCommands[] = {
    {"poll", "poll <id> listen [options]", "Listen for messages to <id>; print each as it arrives.",
     &poll_options, &run_poll},
    {"send", "send <id> <text>",
     "Leave <text> in the inbox of <id>; '-' reads standard input, and -- before a text that "
     "starts with '-' keeps it from being read as an option. The message records you as its "
     "sender (VORN_ID, when set and valid) and the time. Prints the new message's name. At "
     "most 64 MiB unless VORN_MAX_MESSAGE_BYTES allows more.",
     &no_options, &after_own_name<run_send>},
    {"list", "list [options]",
     "One row per listener: id, state (live, stale, stopped), pid, number of undelivered "
     "messages.",
     &format_options, &after_own_name<run_list>},
    {"live", "live [options]",
     "The ids of the listeners that are live now, one a line: the host's LIVE command.",
     &format_options, &after_own_name<run_live>},
    {"read", "read <id> [options]",
     "The messages of <id> again, delivered or not, from inbox/ and archive/, newest first, "
     "each as a line \"FROM <sender> AT <time> IN <inbox|archive>\" and then the frame poll "
     "prints. Marks nothing as delivered.",
     &read_options, &after_own_name<run_read>},
    {"whoami", "whoami", "Print your own vorn id (from VORN_ID).", &no_options,
     &after_own_name<run_whoami>},
    {"help",
     "help [<command>], --help, -h",
     "Show this help, or the help of <command>.",
     &no_options,
     &show_help,
     {"--help", "-h"}},
    {"--version", "--version", "Show the version.", &no_options, &show_version},
    {"--man",
     "--man",
     "The manual page vorn(1), in roff.",
     &no_options,
     &show_manual_page,
     {},
     true},
    {"--completion",
     "--completion bash",
     "The completion script for bash.",
     &no_options,
     &show_completion,
     {},
     true},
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

const Command* find_command(std::string_view name) {
  const auto found = std::ranges::find_if(
      kCommands, [&](const Command& command) { return is_called(command, name); });
  return found != std::end(kCommands) ? &*found : nullptr;
}

int run_command(const Environment& environment, const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing command");
  const Command* command = find_command(args.front());
  if (command == nullptr) throw UsageError("unknown command '" + args.front() + "'");
  if (asks_for_help(after_name(args), command->options())) {
    std::cout << command_help(*command);
    return kExitOk;
  }
  return command->run(environment, args);
}

}  // namespace vorn
