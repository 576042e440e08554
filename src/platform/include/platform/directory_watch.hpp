#pragma once
// Change notifications for one directory, so that a loop can sleep until something arrives
// instead of looking again and again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

/// What one wait saw.
struct DirectoryChanges {
  /// Entry names (UTF-8) that appeared or were written to, in the order the system told; may
  /// repeat a name and may name entries that are gone again.
  std::vector<std::string> names;
  /// Entry names (UTF-8) whose last news in this wait was that they were created, where a
  /// creator may not hold the new file open yet: on Linux the name appears a moment before the
  /// writer that creates it counts as one, so a file seen then may still get its bytes. Its
  /// close after writing comes later as one of `names`. Always empty on Windows, where the
  /// creator holds the file as its name appears (such names are in `names`).
  std::vector<std::string> created;
  /// The system dropped notifications (a queue overflow, the directory replaced): whatever
  /// the caller needs to know about the directory must be read from it again.
  bool overflow = false;
  /// The watched directory no longer stands under its name (removed, renamed away or replaced):
  /// what arrives under that name from now on is not seen; open a new watch on it. Where the
  /// system tells nothing (on Linux a link pointed elsewhere, or a directory made again under
  /// the name), the name is looked at by every wait that saw no change, and otherwise at most
  /// every 100 ms.
  bool gone = false;
};

/// Watches one directory (not its subdirectories) for entries created, renamed into it or
/// written and closed: inotify on Linux, ReadDirectoryChangesW on Windows. Where the system
/// gives no notifications (no inotify instance left, a file system without them) open()
/// returns nothing, with the system's reason, and the caller falls back to looking for itself.
class DirectoryWatch {
 public:
  /// Starts watching `dir`, which must exist. Nothing when notifications cannot be had, and then
  /// `why` holds the system's error.
  static std::unique_ptr<DirectoryWatch> open(const std::filesystem::path& dir,
                                              std::error_code& why);

  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  /// Waits until changes arrive or `timeout` passes, and returns them (none on a timeout). On
  /// POSIX a caught signal ends the wait early. A failed wait reports an overflow, so that the
  /// caller reads the directory instead; it never throws for what the system does.
  DirectoryChanges wait(std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit DirectoryWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
