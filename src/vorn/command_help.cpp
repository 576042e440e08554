#include "text/option_table.hpp"
#include "vorn/cli.hpp"
#include "vorn/commands.hpp"

namespace vorn {
namespace {

// Commands stand at the margin, poll's options under poll; both describe in one column.
constexpr text::HelpLayout kCommandLayout{2, 30, 90};
constexpr text::HelpLayout kOptionLayout{4, 30, 90};

std::string command_listing() {
  std::string listing;
  for (const Command& command : commands()) {
    const text::HelpRow row{std::string(command.synopsis), command.help};
    listing += text::format_help_rows({&row, 1}, kCommandLayout);
    if (command.name == "poll") {
      PollOptions unused;
      listing += text::format_option_help(poll_option_table(unused), kOptionLayout);
    }
  }
  return listing;
}

}  // namespace

std::string help_text() {
  return R"(Carrier vorn messaging

Usage: vorn <command> [arguments]

Commands:
)" + command_listing() +
         R"(
A vorn id is 1 to 64 characters of A-Z a-z 0-9 . _ - that neither starts nor ends with '.'
and is no Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, with or
without an extension), on every platform. Ids that differ only in case share one listener on
a file system that ignores case (as Windows and macOS do by default).

poll prints every message as a line "MESSAGE <name> <size>", then <size> bytes of text, then a
line break. Delivered messages stay in the inbox and are not printed again by a later poll.
Only one listener per id runs at a time; a second one reports DUPLICATE: and exits with 1.

Environment:
  HOME                        Your home (USERPROFILE first on Windows). The host's plugin
                              manifest is .deziro/plugins/installed_plugins.json under it.
  ZEMBRA_HOME                 Plugin home (default: .zembra in your home). The listener <id>
                              lives in vornery/<id> under it: info.json, ready, lock,
                              undelivered, inbox/, delivered/, archive/.
                              Both must be absolute paths.
  VORN_ID                     Your own vorn id.
  VORN_MAX_MESSAGE_BYTES      The largest message send takes, in bytes (default 67108864).
  VORN_RETENTION_HOURS        Hours a delivered message stays in the inbox before it moves to
                              archive/ (default 24; a whole number up to 876000).
  ZEMBRA_TRAMPOLINE_GUARD=1   Do not hand over to another installed copy at start-up.
  VORN_HANDOFF_CHILD=1        This copy was started by a handoff: it hands over to no other,
                              skips the record check and takes the listener over from the
                              listener that relayed to it (DUPLICATE if it cannot).
  VORN_UNDER_WRAPPER=1        A wrapper restarts vorn: poll leaves a pending handoff to it by
                              printing HANDOFF_DEFER:<id> and exiting with 2.

When the plugin's install directory holds another copy of vorn, that copy runs the command.

Exit codes: 0 ok, 1 error, 2 handoff deferred to the wrapper, 64 usage error.
)";
}

}  // namespace vorn
