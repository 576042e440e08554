/*
 * Posts one message to a listener's inbox and prints the name it was given. Text from the command
 * line is measured before posting; standard input has no known length, so post_message pulls it
 * through a callback and is handed the limit instead.
 */
#include <iostream>

#include "platform/standard_streams.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"
#include "vorn/post.hpp"

namespace vorn {

int run_send(const Environment& environment, std::span<const std::string> args) {
  auto options = parse_send(args);
  if (!check_vorn_id(options.id)) return kExitError;
  const ListenerPaths paths(require_plugin_home(environment), options.id);
  const auto max_bytes = numeric_setting(kMaxMessageBytes, environment.max_message_bytes,
                                         kDefaultMaxMessageBytes, true, "bytes");
  std::error_code unreadable;
  // Looks for the listener's directory, not for a running listener, so a message can be left for
  // one that is stopped. A directory that cannot be examined counts as absent.
  if (!std::filesystem::is_directory(paths.dir, unreadable)) {
    std::cerr << "vorn: no vorn named '" << options.id << "' at "
              << platform::path_to_utf8(paths.dir) << "; start one with: vorn poll " << options.id
              << " listen\n";
    return kExitError;
  }
  try {
    // A text of exactly max_bytes still passes. Throwing here shares the handler below.
    if (options.text && options.text->size() > max_bytes) throw MessageTooLarge(max_bytes);
    const auto name =
        options.text ? post_message(paths.inbox, *options.text)
                     : post_message(
                           paths.inbox,
                           [](std::span<char> buffer) {
                             return platform::read_standard_input(buffer.data(), buffer.size());
                           },
                           max_bytes);
    std::cout << name << '\n';
  } catch (const MessageTooLarge& error) {
    std::cerr << "vorn: send: " << error.what() << '\n';
    return kExitError;
  }
  return kExitOk;
}

}  // namespace vorn
