#pragma once
// A running listener: its registration on disk and the loop that delivers its messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "vorn/layout.hpp"
#include "vorn/listener_record.hpp"

namespace vorn {

/// How a listener directory looks to others.
enum class ListenerState { live, stale, stopped };

/// "live", "stale" or "stopped".
const char* to_string(ListenerState state) noexcept;

/// live: `ready` exists and the record names a running process; stopped: the record says so
/// and `ready` is gone; stale: anything else (a crashed listener, a missing record).
ListenerState listener_state(const ListenerPaths& paths);

/// The id of another running process that is listening on `paths` (`ready` exists and the
/// record names a running process other than this one); nothing otherwise.
std::optional<std::uint32_t> other_live_listener(const ListenerPaths& paths);

/// This process's registration as the listener of one id. Made: the listener directory and
/// inbox exist, the record names this process (written atomically), then `ready` exists.
/// Released (at the latest when destroyed): `ready` is removed and the record marked stopped,
/// unless another process has taken the registration over meanwhile.
class Registration {
 public:
  /// Registers. `take_over` keeps the session id of a record already there (a handoff child
  /// continues its parent's session). Throws std::system_error / filesystem_error.
  Registration(const ListenerPaths& paths, std::string id, bool take_over);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  /// Writes the current time into the record as its heartbeat, if the record is still ours.
  void heartbeat();

  /// Removes `ready` and marks the record stopped, if the record is still ours. Never throws;
  /// later calls do nothing.
  void release() noexcept;

 private:
  bool still_ours() const;

  ListenerPaths paths_;
  ListenerRecord record_;
  bool released_ = false;
};

struct ListenOptions {
  bool once = false;    ///< end after the first batch of messages or the first pulse
  bool psyche = false;  ///< print PULSE_TRIGGER at every pulse
  std::chrono::milliseconds pulse_interval{60'000};
};

/// What the loop asks of its owner.
struct ListenHooks {
  /// Polled at least every 100 ms; true ends the loop with exit code 0.
  std::function<bool()> stop_requested;
  /// Called at every pulse, after the heartbeat; an exit code ends the loop with that code
  /// (a handoff taken while listening).
  std::function<std::optional<int>()> on_pulse;
};

/// Writes one delivered message to `out`: "MESSAGE {name} {size}\n", the body's bytes, "\n".
/// The size (in bytes) lets a reader take any body, line breaks included.
void write_message_frame(std::ostream& out, std::string_view name, std::string_view body);

/// Delivers the listener's undelivered messages in name order on `out` as they arrive, each
/// recorded as delivered once it has been written and flushed; messages stay in the inbox.
/// Every pulse interval: heartbeat, "PULSE_TRIGGER" on its own line when `psyche`, then
/// hooks.on_pulse. Returns the exit code: 0 when stopped or done (`once`), the hook's code, or
/// 1 when `out` fails. Throws std::system_error / filesystem_error on file-system failures.
int listen(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
           std::ostream& out, const ListenHooks& hooks);

}  // namespace vorn
