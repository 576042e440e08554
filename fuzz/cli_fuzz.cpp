// Arbitrary command lines through the messenger's argument parsers: each either yields options
// that respect its grammar or throws a usage error that says what is wrong, and nothing else.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "vorn/cli.hpp"

namespace {

using Args = std::vector<std::string>;

bool holds(const Args& args, const std::string& arg) {
  return std::ranges::find(args, arg) != args.end();
}

void check_poll(const Args& args) {
  const vorn::PollOptions options = vorn::parse_poll(args);
  fuzz::require(holds(args, "listen"), "poll takes <id> listen");
  fuzz::require(holds(args, options.id), "poll keeps the id as given");
  fuzz::require(options.pulse_interval >= std::chrono::milliseconds{1} &&
                    options.pulse_interval <= std::chrono::hours{24},
                "pulse interval within 1 ms and a day");
}

void check_send(const Args& args) {
  const vorn::SendOptions options = vorn::parse_send(args);
  // Send has no options: its arguments are what stands around the first "--".
  Args given = args;
  if (const auto dashes = std::ranges::find(given, "--"); dashes != given.end()) {
    given.erase(dashes);
  }
  fuzz::require(given.size() == 2, "send takes <id> <text|->");
  fuzz::require(options.id == given[0], "send keeps the id as given");
  fuzz::require(options.text.has_value() == (given[1] != "-"), "'-' alone means standard input");
  fuzz::require(!options.text || *options.text == given[1], "send keeps the text as given");
}

void check_read(const Args& args) {
  const vorn::ReadOptions options = vorn::parse_read(args);
  fuzz::require(holds(args, options.id), "read keeps the id as given");
  fuzz::require(!options.limit || *options.limit > 0, "a limit shows at least one message");
}

void check_no_arguments(const Args& args) {
  vorn::expect_no_arguments("whoami", args);
  fuzz::require(args.empty() || args == Args{"--"}, "arguments refused");
}

}  // namespace

// The first byte picks the parser; the rest is its arguments, separated by NUL bytes (an empty
// rest is no argument at all).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Args args;
  if (size > 1) {
    for (const auto part : fuzz::split_at_nul(fuzz::as_text(data + 1, size - 1))) {
      args.emplace_back(part);
    }
  }
  try {
    switch (data[0] % 4) {
      case 0:
        check_poll(args);
        break;
      case 1:
        check_send(args);
        break;
      case 3:
        check_read(args);
        break;
      default:
        check_no_arguments(args);
        break;
    }
  } catch (const vorn::UsageError& error) {
    fuzz::require(*error.what() != '\0', "a usage error says what is wrong");
  } catch (...) {
    fuzz::require(false, "only usage errors escape a parser");
  }
  return 0;
}
