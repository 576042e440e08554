/*
 * Turns the arguments of poll and send into option structs, and throws UsageError with a message
 * naming the command when they do not fit. poll's options live in one table of names, help texts
 * and handlers, which parse_poll runs and the help listing prints, so an option added there
 * reaches both. The id is taken as given here.
 */
#include "vorn/cli.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vorn {
namespace {

constexpr double kMaxPulseSeconds = 86'400;

// The whole text must be a number: "5s" stops from_chars before the end and is refused. from_chars
// also reads "inf" and "nan", which isfinite turns away.
std::chrono::milliseconds parse_pulse_interval(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const bool whole = error == std::errc{} && end == text.data() + text.size();
  // Rounded to the nearest millisecond: 0.25 gives 250, while 0.0004 gives 0 and is refused below,
  // so a pulse interval is at least 1 ms.
  const auto millis = whole ? std::llround(seconds * 1000) : 0;
  if (!whole || !std::isfinite(seconds) || millis < 1 || seconds > kMaxPulseSeconds) {
    throw UsageError("poll: --pulse-interval needs a number of seconds from 0.001 to 86400, got '" +
                     std::string{text} + "'");
  }
  return std::chrono::milliseconds{millis};
}

}  // namespace

// The handlers write through a reference to `options`, which must therefore outlive the returned
// table.
std::vector<text::Option> poll_option_table(PollOptions& options) {
  return {
      {"--once", "", "", "Stop after the first batch of messages or the first pulse.",
       [&options](std::string_view) { options.once = true; }},
      {"--psyche", "", "", "Print PULSE_TRIGGER on a line of its own at every pulse.",
       [&options](std::string_view) { options.psyche = true; }},
      {"--pulse-interval", "", "SECONDS", "Time between pulses (default 60; fractions allowed).",
       [&options](std::string_view seconds) {
         options.pulse_interval = parse_pulse_interval(seconds);
       }},
      {"--setup", "", "", "Start afresh: move earlier inbox messages into archive/.",
       [&options](std::string_view) { options.setup = true; }},
  };
}

PollOptions parse_poll(std::span<const std::string> args) {
  // Both size checks come before args[1] and subspan(2), which need two arguments to be there.
  if (args.empty()) throw UsageError("poll: missing <id>");
  if (args.size() < 2) throw UsageError("poll: missing the mode 'listen' after the id");
  if (args[1] != "listen") {
    throw UsageError("poll: unknown mode '" + args[1] + "' (the only mode is 'listen')");
  }
  PollOptions options;
  options.id = args[0];
  const auto unknown = [](std::string_view arg) {
    return UsageError("poll: unknown option '" + std::string{arg} + "'");
  };
  try {
    text::parse_arguments(
        args.subspan(2), poll_option_table(options),
        [&](std::string_view arg) { throw unknown(arg); }, text::DoubleDash::is_argument);
  } catch (const text::OptionError& error) {
    if (error.kind() == text::OptionError::Kind::needs_value) {
      throw UsageError("poll: " + error.option() + " needs a value");
    }
    throw unknown(error.argument());
  }
  return options;
}

SendOptions parse_send(std::span<const std::string> args) {
  if (args.empty()) throw UsageError("send: missing <id> and <text>");
  if (args.size() < 2) throw UsageError("send: missing <text> (or '-' to read standard input)");
  if (args.size() > 2) {
    throw UsageError("send: too many arguments; quote a text that has spaces");
  }
  SendOptions options;
  options.id = args[0];
  // A lone '-' leaves the text unset, which makes run_send read standard input. An empty argument
  // still sets it, to an empty message.
  if (args[1] != "-") options.text = args[1];
  return options;
}

void expect_no_arguments(std::string_view command, std::span<const std::string> args) {
  if (!args.empty()) {
    throw UsageError(std::string{command} + ": unexpected argument '" + args.front() + "'");
  }
}

}  // namespace vorn
