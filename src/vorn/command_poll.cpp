#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "platform/file.hpp"
#include "platform/inherited_process.hpp"
#include "platform/interrupt.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/standard_streams.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/error_stream.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/handoff_target.hpp"
#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"
#include "vorn/standard_error.hpp"

namespace vorn {
namespace {

// Takes a pending handoff for one poll: defers it to the wrapper, or relays this poll to the
// target and ends with the target's exit code. Nothing when no handoff is to be taken, or when
// the target failed before taking the listener over: this binary then listens on, and tries
// that install again only once the manifest changes.
class PollHandoff {
 public:
  PollHandoff(const Environment& environment, const ListenerPaths& paths, std::string id,
              std::vector<std::string> args, ListenerLock& lock, ErrorStream& errors,
              std::function<void()> before_relay)
      : environment_(environment),
        paths_(paths),
        id_(std::move(id)),
        args_(std::move(args)),
        lock_(lock),
        errors_(errors),
        before_relay_(std::move(before_relay)) {
    // The target starts its listener where this one stands, once this one has done what
    // --setup asks (before_relay): it must not archive what arrived since.
    std::erase(args_, std::string{"--setup"});
  }

  std::optional<int> take() {
    // A handoff child is the end of a handoff: it never starts another.
    if (environment_.handoff_child || !environment_.home) return std::nullopt;
    const auto target = pending_handoff_target(*environment_.home);
    if (!target) return std::nullopt;
    auto manifest = manifest_text(*environment_.home);
    if (failed_manifest_ == manifest) return std::nullopt;
    if (environment_.under_wrapper) {
      errors_.say("HANDOFF_DEFER:" + id_);
      return kExitHandoffDeferred;
    }
    before_relay_();
    // Stopped while it set the earlier messages aside: there is nothing to hand over.
    if (platform::interrupt_requested()) return kExitOk;
    const auto target_text = platform::path_to_utf8(*target);
    errors_.say("HANDOFF:" + id_ + " target=" + target_text);
    // Said before the child, which writes to the same stream, says anything.
    errors_.flush();
    std::cout.flush();
    // The child's registration rewrites the record: that is how a take-over shows.
    const auto record_before = platform::read_file(paths_.info).bytes;
    lock_.pass_on();
    std::optional<int> code;
    try {
      code = platform::run_inherited({*target, args_, {{kHandoffChild, "1"}, {kLoopGuard, "1"}}});
    } catch (const std::exception& error) {
      errors_.say(std::string{"vorn: handoff failed, listening on with this binary: "} +
                  error.what());
    }
    lock_.take_back();
    const bool taken_over = platform::read_file(paths_.info).bytes != record_before;
    if (code && (*code == 0 || taken_over || platform::interrupt_requested())) return code;
    if (code) {
      errors_.say("vorn: handoff failed, listening on with this binary: " + target_text +
                  " exited with " + std::to_string(*code) + " before taking the listener over");
    }
    failed_manifest_ = std::move(manifest);
    return std::nullopt;
  }

 private:
  const Environment& environment_;
  const ListenerPaths& paths_;
  std::string id_;
  std::vector<std::string> args_;
  ListenerLock& lock_;
  ErrorStream& errors_;
  std::function<void()> before_relay_;
  std::optional<std::string> failed_manifest_;
};

// A listener directory made by an older copy or by hand may be open to every local user; what
// this one makes is private anyway (see main).
void keep_private(const ListenerPaths& paths, const std::function<void(const std::string&)>& warn) {
  for (const auto& dir : {paths.dir.parent_path(), paths.dir}) {
    std::error_code error;
    platform::make_private(dir, error);
    if (error) {
      warn("cannot keep " + platform::path_to_utf8(dir) + " to its owner: " + error.message());
    }
  }
}

// The listener's id, or nothing (said on standard error) when another listener holds it.
std::optional<ListenerLock> take_lock(const ListenerPaths& paths, const std::string& id,
                                      bool handoff_child, ErrorStream& errors) {
  try {
    return handoff_child ? ListenerLock::take_over(paths) : ListenerLock::take(paths);
  } catch (const DuplicateListener& duplicate) {
    errors.say("DUPLICATE: vorn " + id + " is already listening (pid " +
               std::to_string(duplicate.pid) + ")");
    return std::nullopt;
  }
}

// Why a listener stops that lost its id, for the warning said once.
std::string lost_id_text(const std::string& id) {
  return "stopping: the listener directory or its lock file was removed or replaced, so another "
         "listener for " +
         id + " may be running";
}

// Delivers under the listener's lock until a stop, the end of --once or a handoff; the exit code.
int deliver_holding(const Environment& environment, const std::string& id,
                    const ListenerPaths& paths, const ListenOptions& options, ListenerLock& lock,
                    PollHandoff& handoff, const std::function<void(const std::string&)>& warn) {
  Registration registration(paths, id, lock, environment.handoff_child);
  bool lost = false;
  const auto stop = [&] {
    // The loop asks again on its way out: the reason is said once.
    if (lost || platform::interrupt_requested()) return true;
    if (registration.still_holds()) return false;
    warn(lost_id_text(id));
    lost = true;
    return true;
  };
  const ListenHooks hooks{stop, [&] { return handoff.take(); }, warn};
  StandardOutput out(platform::interrupt_requested);
  const auto code = listen(paths, registration, options, out, hooks);
  return lost ? kExitError : code;
}

}  // namespace

int run_poll(const Environment& environment, const std::vector<std::string>& all_args) {
  const auto options = parse_poll(std::span(all_args).subspan(1));
  if (!check_vorn_id(options.id)) return kExitError;
  // Nobody would read what is delivered: the messages would be marked delivered and lost.
  if (environment.output_closed) {
    say("vorn: poll: standard output is closed\n");
    return kExitError;
  }
  const ListenerPaths paths(require_plugin_home(environment), options.id);
  const ListenOptions listen_options{
      .once = options.once,
      .drain = options.drain,
      .psyche = options.psyche,
      .pulse_interval = options.pulse_interval,
      .retention = std::chrono::hours{numeric_setting(kRetentionHours, environment.retention_hours,
                                                      kDefaultRetention.count(), false, "hours",
                                                      kMaxRetentionHours)}};
  // What --setup sets aside is the inbox as it stood when this listener started; a message
  // sent from now on is this listener's to deliver.
  const auto earlier = options.setup && !environment.handoff_child ? message_names(paths.inbox)
                                                                   : std::vector<std::string>{};
  // Before any child is started, so that a stop reaches the child too.
  platform::catch_interrupts();
  // A reader of standard error who takes nothing must not hold up delivery; a stop ends the
  // wait for what is still to be said.
  ErrorStream errors(platform::interrupt_requested);
  const SayThrough through(errors);
  const auto warn = [&errors](const std::string& text) { errors.say("vorn: " + text); };
  auto lock = take_lock(paths, options.id, environment.handoff_child, errors);
  if (!lock) return kExitError;
  keep_private(paths, warn);
  // --setup means the same whoever delivers: a relay sets the earlier messages aside first.
  const ListenerDirectory directory(paths, *lock);
  bool set_aside = false;
  const auto set_aside_earlier = [&] {
    if (std::exchange(set_aside, true)) return;
    if (const auto moved = archive_messages(directory, earlier, platform::interrupt_requested)) {
      warn("moved " + std::to_string(moved) + " earlier message(s) of " + options.id + " into " +
           platform::path_to_utf8(paths.archive));
    }
  };
  PollHandoff handoff(environment, paths, options.id, all_args, *lock, errors, set_aside_earlier);
  try {
    if (const auto code = handoff.take()) return *code;
    set_aside_earlier();
  } catch (const DirectoryLost&) {
    // Lost while it set the earlier messages aside: the rest stay in the inbox.
    warn(lost_id_text(options.id));
    return kExitError;
  }
  return deliver_holding(environment, options.id, paths, listen_options, *lock, handoff, warn);
}

}  // namespace vorn
