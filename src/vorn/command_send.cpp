
#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"
#include "vorn/post.hpp"
#include "vorn/standard_error.hpp"
#include "vorn/vorn_id.hpp"

namespace vorn {
namespace {

// Who sends: VORN_ID, where it names a valid id. It is the sender's own word, as any process of
// the inbox's owner may write there; an id that is no valid one is left out, not made up.
std::string sender_of(const Environment& environment) {
  if (!environment.vorn_id) return {};
  if (is_valid_vorn_id(*environment.vorn_id)) return *environment.vorn_id;
  say_without_waiting("vorn: send: VORN_ID '" + *environment.vorn_id +
                      "' is not a valid vorn id; the message names no sender\n");
  return {};
}

}  // namespace

int run_send(const Environment& environment, std::span<const std::string> args) {
  auto options = parse_send(args);
  if (!check_vorn_id(options.id)) return kExitError;
  const ListenerPaths paths(require_plugin_home(environment), options.id);
  const auto max_bytes = numeric_setting(kMaxMessageBytes, environment.max_message_bytes,
                                         kDefaultMaxMessageBytes, true, "bytes");
  std::error_code unreadable;
  if (!std::filesystem::is_directory(paths.dir, unreadable)) {
    say("vorn: no vorn named '" + options.id + "' at " + platform::path_to_utf8(paths.dir) +
        "; start one with: vorn poll " + options.id + " listen\n");
    return kExitError;
  }
  const auto sender = sender_of(environment);
  // A stop while the input pauses ends the read, so that the temporary file goes with it; a
  // reader of standard output gone makes the name's write fail instead of ending the process.
  platform::catch_interrupts();
  try {
    if (options.text && options.text->size() > max_bytes) throw MessageTooLarge(max_bytes);
    const auto name = options.text
                          ? post_message(paths.inbox, *options.text, sender)
                          : post_message(
                                paths.inbox,
                                [](std::span<char> buffer) {
                                  return platform::read_standard_input(
                                      buffer.data(), buffer.size(), platform::interrupt_requested);
                                },
                                max_bytes, sender);
    if (const auto error =
            platform::write_standard_output(name + "\n", platform::interrupt_requested)) {
      say("vorn: send: the message is in the inbox as " + name +
          ", but its name could not be printed: " + error.message() + "\n");
      return kExitError;
    }
  } catch (const MessageTooLarge& error) {
    say(std::string{"vorn: send: "} + error.what() + "\n");
    return kExitError;
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::operation_canceled) throw;
    say("vorn: send: stopped before the message was whole; nothing was sent\n");
    return kExitError;
  }
  return kExitOk;
}

}  // namespace vorn
