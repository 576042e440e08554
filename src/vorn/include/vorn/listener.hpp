#pragma once
// The loop that delivers a running listener's messages.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vorn/framing.hpp"
#include "vorn/layout.hpp"
#include "vorn/registration.hpp"

namespace vorn {

/// The listener's default pulse interval.
inline constexpr std::chrono::milliseconds kDefaultPulseInterval{60'000};

/// How long a delivered message stays in the inbox before the listener moves it into the
/// archive, unless VORN_RETENTION_HOURS says otherwise.
inline constexpr std::chrono::hours kDefaultRetention{24};

/// How many messages move into the archive before the listener gives the inbox a fresh
/// directory (see compact_inbox), when few are left in it.
inline constexpr std::size_t kCompactAfter = 50'000;

struct ListenOptions {
  bool once = false;    ///< end after the first batch of messages or the first pulse
  bool drain = false;   ///< end once what waits now is delivered, without waiting for a pulse
  bool psyche = false;  ///< print PULSE_TRIGGER at every pulse
  std::chrono::milliseconds pulse_interval = kDefaultPulseInterval;
  std::chrono::hours retention = kDefaultRetention;  ///< see kDefaultRetention
  std::size_t compact_after = kCompactAfter;         ///< see kCompactAfter
};

/// What the loop asks of its owner.
struct ListenHooks {
  /// Polled at least every 250 ms and before each delivery, archiving, pulse or new inbox; true
  /// ends the loop with exit code 0. Asked once more when the listener directory refused a write
  /// (the listener lost its id; see ListenerDirectory), which ends the loop the same way: the
  /// owner can say why there.
  std::function<bool()> stop_requested;
  /// Called at every pulse, after the heartbeat; an exit code ends the loop with that code
  /// (a handoff taken while listening).
  std::function<std::optional<int>()> on_pulse;
  /// Takes a warning or a report for standard error (one line, no "vorn: " prefix); without
  /// it they go to std::cerr.
  std::function<void(const std::string&)> warn;
};

/// The file in a listener directory that names a message that cannot be read, while there is
/// one, and why: "{name}: {reason}\n".
std::filesystem::path stuck_note_path(const ListenerPaths& paths);

/// Delivers the listener's undelivered messages in name order on `out` as they arrive: woken by
/// the file system's change notifications where it gives them, looking for itself otherwise.
/// Each message is framed as "MESSAGE {name} {size}\n", its bytes, "\n", once all of it was
/// read at the size the file has, and recorded as delivered once written; messages stay in the
/// inbox until they are older than the retention and delivered, then move into the archive
/// (after a large move, the inbox gets a fresh directory: see compact_inbox). Every pulse interval:
/// heartbeat (a failure is a warning), "PULSE_TRIGGER" on its own line when `psyche`, then
/// hooks.on_pulse. Returns the exit code: 0 when stopped or done (`once`, `drain`), the hook's
/// code, or 1 when `out` fails (after saying why and how many messages stay undelivered) or,
/// with `once` or `drain`, when the inbox could not be read (after saying why). Throws
/// std::system_error / filesystem_error when a delivery cannot be recorded (other than for want of
/// space, which is warned about and tried again later). Every file it makes, moves or removes
/// under the listener directory goes through registration.directory(): once the listener lost
/// its id it writes nothing more there.
int listen(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
           Output& out, const ListenHooks& hooks);

}  // namespace vorn
