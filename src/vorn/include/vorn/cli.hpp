#pragma once
// The command line: what each command accepts. Options may stand anywhere after the command's
// name, and "--" ends them: every later argument is taken as it is.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/option_table.hpp"
#include "vorn/listener.hpp"

namespace vorn {

/// A command line the messenger cannot take; what() names the problem. Exit code 64.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The option every command takes: "-h, --help", its own help.
text::Option help_option(bool& asked);

/// Reads the arguments after `command`'s name against `options`, options anywhere, "--" ending
/// them; returns the other arguments in order. Throws UsageError: "{command}: unknown option
/// '--x'", "{command}: --x needs a value".
std::vector<std::string> parse_command_arguments(std::string_view command,
                                                 std::span<const std::string> args,
                                                 std::span<const text::Option> options);

/// Whether `args` (after a command's name) ask for its help: "-h" or "--help" before any "--",
/// read against the command's `options` so that an option's value is never taken for it. A
/// command line that cannot be read does not ask: its command says what is wrong with it.
bool asks_for_help(std::span<const std::string> args, std::span<const text::Option> options);

/// poll <id> listen [--once] [--drain] [--psyche] [--pulse-interval SECONDS] [--setup]
struct PollOptions {
  std::string id;  ///< not yet validated as a vorn id
  bool once = false;
  bool drain = false;
  bool psyche = false;
  bool setup = false;
  std::chrono::milliseconds pulse_interval = kDefaultPulseInterval;
};

/// The options of "poll listen", each setting its part of `options`: the table that parse_poll
/// reads and the help lists.
std::vector<text::Option> poll_option_table(PollOptions& options);

/// Parses the arguments after "poll". SECONDS is a positive decimal number of at most a day
/// ("2", "0.25"); it is given as the next argument or as "--pulse-interval=SECONDS". Throws
/// UsageError.
PollOptions parse_poll(std::span<const std::string> args);

/// send <id> <text|->
struct SendOptions {
  std::string id;                   ///< not yet validated as a vorn id
  std::optional<std::string> text;  ///< absent for "-": read standard input
};

/// Parses the arguments after "send"; a text that starts with '-' stands after "--". Throws
/// UsageError.
SendOptions parse_send(std::span<const std::string> args);

/// How a command that reports prints: columns or lines for people, or JSON for programs.
enum class Format { text, json };

/// "--format text|json", setting `format`; `command` names the command in its error.
text::Option format_option(std::string_view command, Format& format);

/// list [--format text|json], live [--format text|json]: `command` names the command in errors.
Format parse_format_only(std::string_view command, std::span<const std::string> args);

/// read <id> [--limit N] [--format text|json]
struct ReadOptions {
  std::string id;                    ///< not yet validated as a vorn id
  std::optional<std::size_t> limit;  ///< at most this many, the newest; all when absent
  Format format = Format::text;
};

/// The options of "read", each setting its part of `options`.
std::vector<text::Option> read_option_table(ReadOptions& options);

/// Parses the arguments after "read"; N is a positive whole number. Throws UsageError.
ReadOptions parse_read(std::span<const std::string> args);

/// Throws UsageError unless `args` (the arguments after `command`) hold nothing but "--".
void expect_no_arguments(std::string_view command, std::span<const std::string> args);

}  // namespace vorn
