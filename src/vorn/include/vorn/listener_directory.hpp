#pragma once
// The one way a running listener changes anything under its directory: each write asks first
// whether the directory is still this listener's, so that a listener that lost its id writes
// nothing more there, whichever of its parts writes.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/file.hpp"
#include "vorn/layout.hpp"

namespace vorn {

class ListenerLock;

/// A write that a ListenerDirectory refused: the listener no longer holds its id, and nothing
/// was changed. Whoever meets it stops quietly; the listener's stop says why, once.
class DirectoryLost : public std::runtime_error {
 public:
  explicit DirectoryLost(const std::filesystem::path& file);
};

/// A listener's directory (ListenerPaths::dir and everything under it) as the listener that
/// holds its id writes it. Every write below first asks the lock whether the id is still ours
/// (see ListenerLock::still_held: the lock file still the one it was taken on, and not passed on
/// to a handoff child); when it is not, the write throws DirectoryLost and changes nothing.
/// Otherwise it does what the std::filesystem or platform call of its name does, and fails as
/// that does. A write that began before the id was lost may still land: the loss is seen at
/// the next write. Reading needs no owner: paths() gives the names.
class ListenerDirectory {
 public:
  /// The directory of `paths`, this process's for as long as `lock` says so; `lock` must
  /// outlive it.
  ListenerDirectory(ListenerPaths paths, const ListenerLock& lock);

  const ListenerPaths& paths() const noexcept { return paths_; }

  /// Whether the directory is still this listener's. Never throws.
  bool still_ours() const noexcept;

  void create_directories(const std::filesystem::path& dir) const;
  void create_directories(const std::filesystem::path& dir, std::error_code& error) const;
  /// std::filesystem::create_directory(dir, like).
  void create_directory(const std::filesystem::path& dir, const std::filesystem::path& like) const;
  void replace_file(const std::filesystem::path& file, std::string_view bytes) const;
  bool remove(const std::filesystem::path& file) const;
  bool remove(const std::filesystem::path& file, std::error_code& error) const;
  bool remove_unless_held(const std::filesystem::path& file, std::error_code& error) const;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& error) const;
  bool rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) const;
  bool exchange_directories(const std::filesystem::path& a, const std::filesystem::path& b) const;
  void set_write_time(const std::filesystem::path& file, std::filesystem::file_time_type time,
                      std::error_code& error) const;

  /// A platform::PendingFile(file, temp) of the listener's: give it up through discard(), and
  /// put it in place through link_as() or commit_as(), never directly.
  std::unique_ptr<platform::PendingFile> make_pending(const std::filesystem::path& file,
                                                      const std::filesystem::path& temp) const;
  /// file.link_as(name).
  bool link_as(platform::PendingFile& file, const std::filesystem::path& name) const;
  /// file->commit_as(name, flush); `file` is spent either way (refused: left as discard() leaves
  /// it).
  void commit_as(std::unique_ptr<platform::PendingFile> file, const std::filesystem::path& name,
                 platform::Flush flush) const;
  /// Gives up `file` (then empty): its temporary file is removed while the directory is ours,
  /// and otherwise left where it is, closed, for the next listener's start to clear. Never
  /// throws.
  void discard(std::unique_ptr<platform::PendingFile>& file) const noexcept;

 private:
  void require_ours(const std::filesystem::path& file) const;

  ListenerPaths paths_;
  const ListenerLock& lock_;
};

}  // namespace vorn
