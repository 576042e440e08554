#pragma once
// The command line: what each command accepts.

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/option_table.hpp"
#include "vorn/listener.hpp"

namespace vorn {

/// A command line the messenger cannot take; what() names the problem. Exit code 64.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// poll <id> listen [--once] [--psyche] [--pulse-interval SECONDS] [--setup]
struct PollOptions {
  std::string id;  ///< not yet validated as a vorn id
  bool once = false;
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

/// Parses the arguments after "send". Throws UsageError.
SendOptions parse_send(std::span<const std::string> args);

/// Throws UsageError unless `args` (the arguments after `command`) is empty.
void expect_no_arguments(std::string_view command, std::span<const std::string> args);

}  // namespace vorn
