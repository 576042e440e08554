#include "vorn/cli.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "text/whole_number.hpp"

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

UsageError unexpected(std::string_view command, std::string_view arg) {
  return UsageError(std::string{command} + ": unexpected argument '" + std::string{arg} + "'");
}

}  // namespace

text::Option help_option(bool& asked) {
  return {"--help", "-h", "", "Show this command's help.",
          [&asked](std::string_view) { asked = true; }};
}

std::vector<std::string> parse_command_arguments(std::string_view command,
                                                 std::span<const std::string> args,
                                                 std::span<const text::Option> options) {
  std::vector<std::string> positionals;
  try {
    text::parse_arguments(args, options,
                          [&](std::string_view arg) { positionals.emplace_back(arg); });
  } catch (const text::OptionError& error) {
    if (error.kind() == text::OptionError::Kind::needs_value) {
      throw UsageError(std::string{command} + ": " + error.option() + " needs a value");
    }
    // A flag given a value is no option of ours either.
    throw UsageError(std::string{command} + ": unknown option '" + error.argument() + "'");
  }
  return positionals;
}

bool asks_for_help(std::span<const std::string> args, std::span<const text::Option> options) {
  bool asked = false;
  auto scanned = text::described_only(options);
  scanned.push_back(help_option(asked));
  try {
    text::parse_arguments(args, scanned, [](std::string_view) {});
  } catch (const text::OptionError&) {
    return false;
  }
  return asked;
}

std::vector<text::Option> poll_option_table(PollOptions& options) {
  return {
      {"--once", "", "", "Stop after the first batch of messages or the first pulse.",
       [&options](std::string_view) { options.once = true; }},
      {"--drain", "", "",
       "Deliver the messages waiting now, then stop at once, without waiting for a pulse.",
       [&options](std::string_view) { options.drain = true; }},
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
  PollOptions options;
  const auto positionals = parse_command_arguments("poll", args, poll_option_table(options));
  if (positionals.empty()) throw UsageError("poll: missing <id>");
  if (positionals.size() < 2) throw UsageError("poll: missing the mode 'listen' after the id");
  if (positionals[1] != "listen") {
    throw UsageError("poll: unknown mode '" + positionals[1] + "' (the only mode is 'listen')");
  }
  if (positionals.size() > 2) throw unexpected("poll", positionals[2]);
  options.id = positionals[0];
  return options;
}

SendOptions parse_send(std::span<const std::string> args) {
  std::vector<std::string> positionals;
  try {
    positionals = parse_command_arguments("send", args, {});
  } catch (const UsageError& error) {
    throw UsageError(std::string{error.what()} + "; put -- before a text that starts with '-'");
  }
  if (positionals.empty()) throw UsageError("send: missing <id> and <text>");
  if (positionals.size() < 2) {
    throw UsageError("send: missing <text> (or '-' to read standard input)");
  }
  if (positionals.size() > 2) {
    throw UsageError("send: too many arguments; quote a text that has spaces");
  }
  SendOptions options;
  options.id = positionals[0];
  if (positionals[1] != "-") options.text = positionals[1];
  return options;
}

text::Option format_option(std::string_view command, Format& format) {
  return {"--format", "", "text|json",
          "How to print: text for people (the default), or json for programs, each object with "
          "its format_version.",
          [command, &format](std::string_view value) {
            if (value == "text") {
              format = Format::text;
            } else if (value == "json") {
              format = Format::json;
            } else {
              throw UsageError(std::string{command} + ": --format takes text or json, got '" +
                               std::string{value} + "'");
            }
          }};
}

Format parse_format_only(std::string_view command, std::span<const std::string> args) {
  Format format = Format::text;
  const text::Option options[] = {format_option(command, format)};
  const auto positionals = parse_command_arguments(command, args, options);
  if (!positionals.empty()) throw unexpected(command, positionals.front());
  return format;
}

std::vector<text::Option> read_option_table(ReadOptions& options) {
  return {
      {"--limit", "", "N", "Show the newest N messages only (default: all).",
       [&options](std::string_view value) {
         const auto limit = text::whole_number<std::size_t>(value);
         if (!limit || *limit == 0) {
           throw UsageError("read: --limit needs a positive whole number, got '" +
                            std::string{value} + "'");
         }
         options.limit = *limit;
       }},
      format_option("read", options.format),
  };
}

ReadOptions parse_read(std::span<const std::string> args) {
  ReadOptions options;
  const auto positionals = parse_command_arguments("read", args, read_option_table(options));
  if (positionals.empty()) throw UsageError("read: missing <id>");
  if (positionals.size() > 1) throw unexpected("read", positionals[1]);
  options.id = positionals[0];
  return options;
}

void expect_no_arguments(std::string_view command, std::span<const std::string> args) {
  const auto positionals = parse_command_arguments(command, args, {});
  if (!positionals.empty()) throw unexpected(command, positionals.front());
}

}  // namespace vorn
