#include "text/option_table.hpp"
#include "vorn/cli.hpp"
#include "vorn/manual.hpp"
#include "vorn/manual_text.hpp"

namespace vorn {
namespace {

// Commands stand at the margin, their options under them; both describe in one column.
constexpr text::HelpLayout kCommandLayout{2, 30, 90};
constexpr text::HelpLayout kOptionLayout{4, 30, 90};
constexpr text::HelpLayout kParagraphLayout{0, 0, 90};

constexpr ManualEntry kEnvironment[] = {
    {"HOME",
     "Your home (USERPROFILE first on Windows). The host's plugin manifest is "
     ".deziro/plugins/installed_plugins.json under it."},
    {"USERPROFILE", "Your home on Windows, taken before HOME."},
    {"ZEMBRA_HOME",
     "Plugin home (default: .zembra in your home). The listener <id> lives in vornery/<id> "
     "under it. HOME, USERPROFILE and ZEMBRA_HOME must be absolute paths."},
    {"VORN_ID",
     "Your own vorn id: whoami prints it, and send records it as the sender when it is a valid "
     "id."},
    {"VORN_MAX_MESSAGE_BYTES", "The largest message send takes, in bytes (default 67108864)."},
    {"VORN_RETENTION_HOURS",
     "Hours a delivered message stays in the inbox before it moves to archive/ (default 24; a "
     "whole number up to 876000)."},
    {"ZEMBRA_TRAMPOLINE_GUARD", "1: do not hand over to another installed copy at start-up."},
    {"VORN_HANDOFF_CHILD",
     "1: this copy was started by a handoff: it hands over to no other, skips the record check "
     "and takes the listener over from the listener that relayed to it (DUPLICATE if it "
     "cannot)."},
    {"VORN_UNDER_WRAPPER",
     "1: a wrapper restarts vorn: poll leaves a pending handoff to it by printing "
     "HANDOFF_DEFER:<id> and exiting with 2."},
};

constexpr ManualEntry kExamples[] = {
    {"vorn poll alice listen", "Listen as alice: each message arrives as a frame."},
    {"VORN_ID=bob vorn send alice hello", "Leave a message for alice, from bob."},
    {"date | vorn send alice -", "Send what standard input holds."},
    {"vorn poll alice listen --drain", "Deliver what waits for alice, then return."},
    {"vorn read alice --limit 5", "The five newest messages of alice, with sender and time."},
    {"vorn list --format json", "Every listener, one JSON object a line."},
};

constexpr ManualEntry kListenerFiles[] = {
    {"info.json", "The listener's record: id, start time, pid, session, state, heartbeat."},
    {"ready", "Present while a listener runs."},
    {"lock", "Locked by the running listener; holds its pid."},
    {"undelivered", "The listener's count of the messages that wait, for list."},
    {"inbox/", "The messages, delivered or not, one file each (*.msg)."},
    {"delivered/", "One empty marker per delivered message, under the message's name."},
    {"archive/", "Delivered messages past the retention, and those poll --setup set aside."},
};

constexpr std::string_view kParagraphs[] = {
    "vorn carries text messages between listeners on one machine: poll listens for an id and "
    "prints each message to it; send leaves a message in an id's inbox, whether its listener "
    "runs or not. Every message is a file, and no file is deleted.",
    "Every command takes -h or --help, for its own help. Options may stand anywhere after the "
    "command's name; -- ends them, so that every later argument is taken as it is.",
    "A vorn id is 1 to 64 characters of A-Z a-z 0-9 . _ - that neither starts nor ends with "
    "'.' and is no Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, with "
    "or without an extension), on every platform. Ids that differ only in case share one "
    "listener on a file system that ignores case (as Windows and macOS do by default).",
    "poll prints every message as a line \"MESSAGE <name> <size>\", then <size> bytes of text, "
    "then a line break. Delivered messages stay in the inbox and are not printed again by a "
    "later poll. Only one listener per id runs at a time; a second one reports DUPLICATE: and "
    "exits with 1.",
    "send names a message <time>+<sender>+<pid>-<random>.msg: the time it was sent, in "
    "microseconds since 1970-01-01 UTC (17 digits), and the sender's id (VORN_ID); without a "
    "valid VORN_ID the name is <time>-<pid>-<random>.msg. A reader of frames sees both in the "
    "name; read shows them. The sender is its own word: any process of the inbox's owner may "
    "write there.",
    "When the plugin's install directory holds another copy of vorn, that copy runs the "
    "command.",
};

std::string entry_rows(std::span<const ManualEntry> entries) {
  std::string rows;
  for (const ManualEntry& entry : entries) {
    const text::HelpRow row{std::string{entry.name}, entry.text};
    rows += text::format_help_rows({&row, 1}, kCommandLayout);
  }
  return rows;
}

std::string command_listing() {
  std::string listing;
  for (const Command& command : commands()) {
    if (command.hidden) continue;
    const text::HelpRow row{std::string(command.synopsis), command.help};
    listing += text::format_help_rows({&row, 1}, kCommandLayout);
    listing += text::format_option_help(command.options(), kOptionLayout);
  }
  return listing;
}

std::string paragraphs() {
  std::string text;
  for (const std::string_view paragraph : manual_paragraphs()) {
    const text::HelpRow row{"", paragraph};
    text += "\n" + text::format_help_rows({&row, 1}, kParagraphLayout);
  }
  return text;
}

}  // namespace

std::span<const std::string_view> manual_paragraphs() { return kParagraphs; }

std::span<const ManualEntry> environment_variables() { return kEnvironment; }

std::span<const ManualEntry> listener_files() { return kListenerFiles; }

std::span<const ManualEntry> examples() { return kExamples; }

std::vector<text::Option> command_options(const Command& command) {
  bool unused = false;
  auto options = text::described_only({std::vector{help_option(unused)}});
  for (auto& option : command.options()) options.push_back(std::move(option));
  return options;
}

std::string help_text() {
  return std::string{kBanner} + "\n\nUsage: vorn <command> [arguments]\n\nCommands:\n" +
         command_listing() + paragraphs() + "\nExamples:\n" + entry_rows(kExamples) +
         "\nEnvironment:\n" + entry_rows(kEnvironment) +
         "\nFiles of a listener, in vornery/<id> under the plugin home:\n" +
         entry_rows(kListenerFiles) + "\n" + std::string{kExitCodes} + "\n";
}

std::string command_help(const Command& command) {
  const text::HelpRow description{"", command.help};
  return "Usage: vorn " + std::string{command.synopsis} + "\n\n" +
         text::format_help_rows({&description, 1}, kParagraphLayout) + "\nOptions:\n" +
         text::format_option_help(command_options(command), kCommandLayout);
}

}  // namespace vorn
