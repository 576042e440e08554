#pragma once
// The loop that delivers a running listener's messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "vorn/layout.hpp"
#include "vorn/registration.hpp"

namespace vorn {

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
