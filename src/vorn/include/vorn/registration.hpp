#pragma once
// Who listens for an id: a listener's registration on disk, and how others see it.

#include <cstdint>
#include <optional>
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

}  // namespace vorn
