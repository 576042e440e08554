#pragma once
// Locks that the system holds for a process: taken on an open lock file, they last until they
// are released or the file is closed, and the system releases them when the process ends,
// however it ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/owned_handle.hpp"

namespace platform {

/// One open lock file and the slots this open holds. A slot is a one-byte range far beyond any
/// content, so the content (say, the holder's process id) stays readable on every platform.
/// Locks belong to this open of the file: another LockFile on the same file, in this process or
/// another, conflicts with them. POSIX uses open-file-description record locks (F_OFD_SETLK),
/// Windows LockFileEx. Not inherited by child processes. Movable, not copyable.
class LockFile {
 public:
  /// What an open is for: holding slots, or only asking whether others hold them.
  enum class Use {
    hold,  ///< read and write access; a missing file is created empty; on POSIX the file is
           ///< for its owner alone (0600, and one of this user's with a looser mode is made so)
    test,  ///< read access alone, so that a reader without write access can ask held_elsewhere;
           ///< the file must exist, and try_lock and set_content fail
  };

  /// Opens `file` for `use`. Throws std::system_error ("open {file}").
  explicit LockFile(const std::filesystem::path& file, Use use = Use::hold);
  LockFile(LockFile&& other) noexcept = default;
  LockFile& operator=(LockFile&& other) noexcept = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  /// Takes `slot` exclusively without waiting: true when taken (or already held by this open),
  /// false when another open holds it. Throws std::system_error ("lock {file}") on any other
  /// failure.
  bool try_lock(unsigned slot);

  /// Releases `slot`; nothing when it is not held. Never throws.
  void unlock(unsigned slot) noexcept;

  /// Whether another open of the file holds `slot`. POSIX asks without taking anything;
  /// Windows takes a shared lock on the slot and releases it at once, so a try_lock elsewhere
  /// at that very moment can fail (callers that take a slot retry briefly for this reason).
  /// Throws std::system_error ("lock {file}").
  bool held_elsewhere(unsigned slot);

  /// Makes `bytes` the file's whole content. Throws std::system_error ("write {file}").
  void set_content(std::string_view bytes);

  /// Whether `file` names the very file this object has open (same device and file number): false
  /// when it was removed, or replaced by another file of that name. Never throws.
  bool is_named(const std::filesystem::path& file) const noexcept;

 private:
  // The open file's device and file number, once is_named() asked: a listener asks before
  // every write, and an open file's identity never changes.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool operator==(const Identity&) const = default;
  };

  std::filesystem::path file_;
  OwnedHandle handle_;
  mutable std::optional<Identity> identity_;
};

}  // namespace platform
