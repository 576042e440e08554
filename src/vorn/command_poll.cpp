#include <algorithm>
#include <iostream>

#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/handoff_target.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"

namespace vorn {
namespace {

// Takes a pending handoff for one poll: defers it to the wrapper, or relays this poll to the
// target and ends with the target's exit code. Nothing when no handoff is to be taken.
class PollHandoff {
 public:
  PollHandoff(const Environment& environment, std::string id, std::vector<std::string> args)
      : environment_(environment), id_(std::move(id)), args_(std::move(args)) {
    // The target starts its listener where this one stands; it must not archive the inbox.
    std::erase(args_, std::string{"--setup"});
  }

  std::optional<int> take() {
    // A handoff child is the end of a handoff: it never starts another.
    if (environment_.handoff_child || relay_failed_ || !environment_.home) return std::nullopt;
    const auto target = pending_handoff_target(*environment_.home);
    if (!target) return std::nullopt;
    if (environment_.under_wrapper) {
      std::cerr << "HANDOFF_DEFER:" << id_ << std::endl;
      return kExitHandoffDeferred;
    }
    std::cerr << "HANDOFF:" << id_ << " target=" << platform::path_to_utf8(*target) << std::endl;
    std::cout.flush();
    try {
      return platform::run_inherited(
          {*target, args_, {{kHandoffChild, "1"}, {kTrampolineGuard, "1"}}});
    } catch (const std::exception& error) {
      // Listening on with this binary loses nothing; say so once and stop trying.
      std::cerr << "vorn: handoff failed, listening on with this binary: " << error.what()
                << std::endl;
      relay_failed_ = true;
      return std::nullopt;
    }
  }

 private:
  const Environment& environment_;
  std::string id_;
  std::vector<std::string> args_;
  bool relay_failed_ = false;
};

}  // namespace

int run_poll(const Environment& environment, const std::vector<std::string>& all_args) {
  const auto options = parse_poll(std::span(all_args).subspan(1));
  if (!check_vorn_id(options.id)) return kExitError;
  const ListenerPaths paths(require_plugin_home(environment), options.id);

  PollHandoff handoff(environment, options.id, all_args);
  if (const auto code = handoff.take()) return *code;

  if (!environment.handoff_child) {
    if (const auto pid = other_live_listener(paths)) {
      std::cerr << "DUPLICATE: vorn " << options.id << " is already listening (pid " << *pid
                << ")\n";
      return kExitError;
    }
  }
  // Before `ready` appears, so nothing sent to the new listener ends up in the archive.
  if (options.setup && !environment.handoff_child) {
    if (const auto moved = archive_messages(paths.inbox, paths.archive)) {
      std::cerr << "vorn: moved " << moved << " earlier message(s) of " << options.id << " into "
                << platform::path_to_utf8(paths.archive) << '\n';
    }
  }
  platform::catch_interrupts();
  Registration registration(paths, options.id, environment.handoff_child);
  const ListenHooks hooks{platform::interrupt_requested, [&] { return handoff.take(); }, {}};
  StandardOutput out(platform::interrupt_requested);
  return listen(paths, registration,
                {.once = options.once,
                 .psyche = options.psyche,
                 .pulse_interval = options.pulse_interval,
                 .retention = retention_from_environment()},
                out, hooks);
}

}  // namespace vorn
