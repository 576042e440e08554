#pragma once
// Who listens for an id: the lock that keeps a second listener out, the listener's registration
// on disk, and how others see it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/file_lock.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener_directory.hpp"
#include "vorn/listener_record.hpp"

namespace vorn {

/// How a listener directory looks to others.
enum class ListenerState { live, stale, stopped };

/// "live", "stale" or "stopped".
const char* to_string(ListenerState state) noexcept;

/// live: a process holds the listener lock or, where there is no lock file (a record written
/// by hand), `ready` exists and the record names a running process; stopped: the record says
/// so and `ready` is gone; stale: anything else (a crashed listener, a missing record).
/// Throws std::system_error when the lock file cannot be opened.
ListenerState listener_state(const ListenerPaths& paths);

/// Another listener holds the id; `pid` is its process id (0 when it cannot be told).
class DuplicateListener : public std::runtime_error {
 public:
  explicit DuplicateListener(std::uint32_t pid);
  std::uint32_t pid;
};

/// This process's hold on one id, taken before anything else of the listener is touched and
/// kept for the listener's whole life; the system lets go of it when the process ends, however
/// it ends. The lock file has two slots: the starter's, held by a listener started by hand for
/// as long as it runs, and the listener's, held by whoever delivers: that listener, or the
/// handoff child it relays to. A newcomer needs both, so while a relaying parent lives its slot
/// keeps newcomers out, and once the child holds the listener's slot, the parent may die
/// without opening a gap. The file's content is the process id of whoever holds the listener's
/// slot.
class ListenerLock {
 public:
  /// Takes the id for a listener started by hand: both slots. Where there is no lock file yet,
  /// a record and `ready` naming another running process still mean a live listener. Throws
  /// DuplicateListener when the id is held, std::system_error when the lock cannot be taken.
  static ListenerLock take(const ListenerPaths& paths);

  /// Takes the id for the handoff child of a relaying listener: the listener's slot, which the
  /// parent let go of before starting it (waited for up to two seconds). Throws
  /// DuplicateListener when it stays held, std::system_error when it cannot be taken.
  static ListenerLock take_over(const ListenerPaths& paths);

  /// Lets go of the listener's slot for a handoff child; the starter's slot stays held.
  void pass_on() noexcept;

  /// Takes the listener's slot back once a handoff child has ended, and names this process in
  /// the lock file again. Throws std::system_error.
  void take_back();

  /// Whether the id is still this lock's: false while its listener's slot is passed on to a
  /// handoff child, and for good once the directory or the lock file was removed or replaced,
  /// after which another listener may start. Never throws.
  bool still_held() const noexcept;

 private:
  ListenerLock(const ListenerPaths& paths, platform::LockFile file);

  std::filesystem::path path_;
  platform::LockFile file_;
  bool passed_on_ = false;
};

/// This process's registration as the listener of one id. Made: the listener directory and
/// inbox exist, the record names this process (written atomically), then `ready` exists.
/// Released (at the latest when destroyed): `ready` is removed and the record marked stopped,
/// unless another process has taken the registration over meanwhile or this one no longer holds
/// its id (see still_holds): the files are another listener's then, or about to be. It writes
/// through its directory(), as every part of the running listener does.
class Registration {
 public:
  /// Registers under `lock`, which must outlive the registration. `take_over` keeps the session
  /// id of a record already there (a handoff child continues its parent's session). Throws
  /// std::system_error / filesystem_error.
  Registration(const ListenerPaths& paths, std::string id, const ListenerLock& lock,
               bool take_over);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  /// Writes the current time into the record as its heartbeat, if this listener still holds its
  /// id (see still_holds) and the record is still ours.
  /// Nothing when that worked or was not ours to do; the reason when it failed (a full disk, a
  /// record held open elsewhere), for the caller to report: never fatal, the next heartbeat
  /// tries again. Never throws (but std::bad_alloc).
  std::optional<std::string> heartbeat() noexcept;

  /// Whether this listener still owns its id: see ListenerLock::still_held. A listener that
  /// lost it must stop, or it would deliver beside another. Never throws.
  bool still_holds() const noexcept;

  /// The listener directory, this registration's for as long as it holds its id.
  const ListenerDirectory& directory() const noexcept { return directory_; }

  /// Removes `ready` and marks the record stopped, if this listener still holds its id and the
  /// record is still ours. Never throws; later calls do nothing.
  void release() noexcept;

 private:
  bool still_ours() const;

  ListenerPaths paths_;
  ListenerDirectory directory_;
  ListenerRecord record_;
  bool released_ = false;
};

}  // namespace vorn
