// The command line in-process: poll's options and their exact usage errors, and the help that
// the command and option tables give.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/listener.hpp"
#include "vorn/manual.hpp"

using namespace std::chrono_literals;

// Every row is checked against all the parsed fields, so a flag that switches on another one by
// mistake is caught too. The arguments start at the id, with no program or command name before it.
HARNESS_TEST(poll_options_parse_flags_and_pulse_interval_forms) {
  struct Case {
    std::vector<std::string> args;
    bool once, psyche, setup;
    std::chrono::milliseconds pulse;
  };
  // The rows cover the untouched default, the value as a separate argument and after "=", and a
  // repeated option, where the last one counts: 1 and then 86400 gives 86400 seconds.
  const Case cases[] = {
      {{"a", "listen"}, false, false, false, vorn::kDefaultPulseInterval},
      {{"a", "listen", "--once", "--psyche", "--pulse-interval", "2"}, true, true, false, 2s},
      {{"a", "listen", "--setup", "--pulse-interval=0.25"}, false, false, true, 250ms},
      {{"a", "listen", "--pulse-interval", "1", "--pulse-interval", "86400"},
       false,
       false,
       false,
       86400s},
  };
  for (const auto& c : cases) {
    const auto options = vorn::parse_poll(c.args);
    harness::require_eq(options.id, std::string{"a"});
    harness::require_eq(options.once, c.once, "once");
    harness::require_eq(options.psyche, c.psyche, "psyche");
    harness::require_eq(options.setup, c.setup, "setup");
    // Both sides are in milliseconds, so "2" must give 2000 and "0.25" must give 250.
    harness::require_eq(options.pulse_interval.count(), c.pulse.count(), "pulse interval");
  }
  // The help states the default that parsing leaves in place.
  vorn::PollOptions defaults;
  // The table is built from options that no parsing has touched, so its help text can be held
  // against the real default. The semicolon in the pattern ends the number, so a longer one with
  // the same first digits does not match.
  for (const text::Option& option : vorn::poll_option_table(defaults)) {
    if (option.name != "--pulse-interval") continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(defaults.pulse_interval);
    harness::require_contains(option.help, "(default " + std::to_string(seconds.count()) + ";");
  }
  // 86401 is one past the upper limit and 0.0001 is below the lower limit of 0.001. The others are
  // not plain numbers in range: "1e9" is far too large however it is read, and " 2" has a space in
  // front.
  for (const char* bad : {"86401", "0.0001", "inf", "", "1e9", " 2"}) {
    const std::vector<std::string> args{"a", "listen", "--pulse-interval", bad};
    // Just the exception type is asked for here; the empty_value row of kPollUsageErrors pins the
    // wording for a bad number.
    harness::require_throws<vorn::UsageError>([&] { vorn::parse_poll(args); },
                                              harness::AnyException{},
                                              std::string{"pulse interval '"} + bad + "'");
  }
}

// The message is compared whole, so rewording an error in the parser means changing its row here.
struct PollUsageError {
  harness::RowName name;
  std::vector<std::string> args;
  const char* message;
};

// Options may stand before the id: in {"--once", "a"} the flag is set aside and "a" becomes the
// id, which leaves the mode missing. A flag given a value is reported as unknown with the value
// included, and a lone "-" counts as an argument, not an option.
const PollUsageError kPollUsageErrors[] = {
    {"unknown_option", {"a", "listen", "--twice"}, "poll: unknown option '--twice'"},
    {"misspelt_option", {"a", "listen", "--onse"}, "poll: unknown option '--onse'"},
    {"value_for_a_flag", {"a", "listen", "--once=1"}, "poll: unknown option '--once=1'"},
    // After "--" nothing is an option.
    {"option_after_double_dash",
     {"a", "listen", "--", "--once"},
     "poll: unexpected argument '--once'"},
    {"extra_argument", {"a", "listen", "extra"}, "poll: unexpected argument 'extra'"},
    {"dash_argument", {"a", "listen", "-"}, "poll: unexpected argument '-'"},
    {"missing_mode", {"--once", "a"}, "poll: missing the mode 'listen' after the id"},
    {"missing_id", {"--once"}, "poll: missing <id>"},
    {"missing_value",
     {"a", "listen", "--once", "--pulse-interval"},
     "poll: --pulse-interval needs a value"},
    {"empty_value",
     {"a", "listen", "--pulse-interval="},
     "poll: --pulse-interval needs a number of seconds from 0.001 to 86400, got ''"},
};

HARNESS_TABLE_TEST(poll_usage_errors_keep_their_exact_texts, kPollUsageErrors,
                   const PollUsageError& c) {
  // The string_view makes this a comparison of characters; two plain char pointers would be
  // compared by address.
  harness::require_throws<vorn::UsageError>(
      [&] { vorn::parse_poll(c.args); },
      [&](const vorn::UsageError& error) { return error.what() == std::string_view{c.message}; });
}

// Walks the same command and option tables that the program uses, so a new command or option is
// covered without a change here.
HARNESS_TEST(help_lists_every_command_and_its_options_from_their_tables) {
  const std::string help = vorn::help_text();
  using harness::require_contains;
  for (const vorn::Command& command : vorn::commands()) {
    // A hidden command must not show its synopsis, and its help and options are not looked for.
    if (command.hidden) {
      harness::require_lacks(help, std::string{command.synopsis}, "hidden command");
      continue;
    }
    // The line break and two spaces tie the match to the start of an entry, so a mention of the
    // command inside other text does not count.
    require_contains(help, "\n  " + std::string{command.synopsis}, "synopsis");
    // Looking for no more than the first 40 characters leaves the help free to break a long text
    // further on; a shorter text is compared whole.
    require_contains(help, std::string{command.help.substr(0, 40)}, "help");
    for (const text::Option& option : command.options()) {
      std::string shown = "\n    " + std::string{option.name};
      if (!option.value_hint.empty()) shown += " " + std::string{option.value_hint};
      // The closing space ends the name or value hint, so an option is not taken as listed because
      // a longer one begins the same way.
      require_contains(help, shown + " ", std::string{command.name} + " option");
      require_contains(help, std::string{option.help.substr(0, 40)},
                       std::string{command.name} + " option's help");
    }
  }
}
