#include "vorn/cli.hpp"

#include <charconv>
#include <cmath>

namespace vorn {
namespace {

constexpr double kMaxPulseSeconds = 86'400;

std::chrono::milliseconds parse_pulse_interval(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const bool whole = error == std::errc{} && end == text.data() + text.size();
  const auto millis = whole ? std::llround(seconds * 1000) : 0;
  if (!whole || !std::isfinite(seconds) || millis < 1 || seconds > kMaxPulseSeconds) {
    throw UsageError("poll: --pulse-interval needs a number of seconds from 0.001 to 86400, got '" +
                     std::string{text} + "'");
  }
  return std::chrono::milliseconds{millis};
}

}  // namespace

PollOptions parse_poll(std::span<const std::string> args) {
  if (args.empty()) throw UsageError("poll: missing <id>");
  if (args.size() < 2) throw UsageError("poll: missing the mode 'listen' after the id");
  if (args[1] != "listen") {
    throw UsageError("poll: unknown mode '" + args[1] + "' (the only mode is 'listen')");
  }
  PollOptions options;
  options.id = args[0];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    constexpr std::string_view kPulse = "--pulse-interval";
    if (arg == "--once") {
      options.once = true;
    } else if (arg == "--psyche") {
      options.psyche = true;
    } else if (arg == "--setup") {
      options.setup = true;
    } else if (arg == kPulse) {
      if (i + 1 == args.size()) throw UsageError("poll: --pulse-interval needs a value");
      options.pulse_interval = parse_pulse_interval(args[++i]);
    } else if (arg.starts_with(kPulse) && arg.size() > kPulse.size() && arg[kPulse.size()] == '=') {
      options.pulse_interval = parse_pulse_interval(arg.substr(kPulse.size() + 1));
    } else {
      throw UsageError("poll: unknown option '" + std::string{arg} + "'");
    }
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
  if (args[1] != "-") options.text = args[1];
  return options;
}

void expect_no_arguments(std::string_view command, std::span<const std::string> args) {
  if (!args.empty()) {
    throw UsageError(std::string{command} + ": unexpected argument '" + args.front() + "'");
  }
}

}  // namespace vorn
