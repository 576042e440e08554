/*
 * Puts one check in front of the changes a listener makes to its files: the lock must still be
 * held, or DirectoryLost is thrown and the change is not attempted. DeliveryLoop makes its own
 * writes through this class and ends its run on that exception. Pending files take a longer path,
 * from make_pending through link_as or commit_as, with discard for those given up.
 */
#include "vorn/listener_directory.hpp"

#include "platform/text.hpp"
#include "vorn/registration.hpp"

namespace vorn {

// This is a std::runtime_error, so a handler that also catches std::exception must catch it first,
// as write_stuck_note does; otherwise losing the id would pass for an ordinary failed write.
DirectoryLost::DirectoryLost(const std::filesystem::path& file)
    : std::runtime_error("not written, the listener no longer holds its id: " +
                         platform::path_to_utf8(file)) {}

ListenerDirectory::ListenerDirectory(ListenerPaths paths, const ListenerLock& lock)
    : paths_(std::move(paths)), lock_(lock) {}

bool ListenerDirectory::still_ours() const noexcept { return lock_.still_held(); }

void ListenerDirectory::require_ours(const std::filesystem::path& file) const {
  if (!still_ours()) throw DirectoryLost(file);
}

void ListenerDirectory::create_directories(const std::filesystem::path& dir) const {
  require_ours(dir);
  std::filesystem::create_directories(dir);
}

void ListenerDirectory::create_directories(const std::filesystem::path& dir,
                                           std::error_code& error) const {
  // Losing the id throws even in the overloads that take an error code; error carries failures of
  // the file operation alone.
  require_ours(dir);
  std::filesystem::create_directories(dir, error);
}

void ListenerDirectory::create_directory(const std::filesystem::path& dir,
                                         const std::filesystem::path& like) const {
  require_ours(dir);
  // The new directory takes its attributes from like, which on POSIX means its permissions. The
  // parent must exist already.
  std::filesystem::create_directory(dir, like);
}

void ListenerDirectory::replace_file(const std::filesystem::path& file,
                                     std::string_view bytes) const {
  require_ours(file);
  platform::replace_file(file, bytes);
}

bool ListenerDirectory::remove(const std::filesystem::path& file) const {
  require_ours(file);
  // False means there was nothing to remove, which is no error: write_stuck_note can remove a note
  // that was never written.
  return std::filesystem::remove(file);
}

bool ListenerDirectory::remove(const std::filesystem::path& file, std::error_code& error) const {
  require_ours(file);
  return std::filesystem::remove(file, error);
}

bool ListenerDirectory::remove_unless_held(const std::filesystem::path& file,
                                           std::error_code& error) const {
  require_ours(file);
  return platform::remove_unless_held(file, error);
}

void ListenerDirectory::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::error_code& error) const {
  require_ours(from);
  std::filesystem::rename(from, to, error);
}

bool ListenerDirectory::rename_without_replacing(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) const {
  require_ours(from);
  return platform::rename_without_replacing(from, to);
}

bool ListenerDirectory::exchange_directories(const std::filesystem::path& a,
                                             const std::filesystem::path& b) const {
  require_ours(a);
  return platform::exchange_directories(a, b);
}

void ListenerDirectory::set_write_time(const std::filesystem::path& file,
                                       std::filesystem::file_time_type time,
                                       std::error_code& error) const {
  require_ours(file);
  std::filesystem::last_write_time(file, time, error);
}

std::unique_ptr<platform::PendingFile> ListenerDirectory::make_pending(
    const std::filesystem::path& file, const std::filesystem::path& temp) const {
  require_ours(temp);
  return std::make_unique<platform::PendingFile>(file, temp);
}

bool ListenerDirectory::link_as(platform::PendingFile& file,
                                const std::filesystem::path& name) const {
  require_ours(name);
  return file.link_as(name);
}

void ListenerDirectory::commit_as(std::unique_ptr<platform::PendingFile> file,
                                  const std::filesystem::path& name, platform::Flush flush) const {
  // Not require_ours: the file has to pass through discard before the throw, or unwinding would
  // destroy it without abandon() being called.
  if (!still_ours()) {
    discard(file);
    throw DirectoryLost(name);
  }
  file->commit_as(name, flush);
}

void ListenerDirectory::discard(std::unique_ptr<platform::PendingFile>& file) const noexcept {
  // abandon() has to come before reset(), which destroys the object. After the call the caller's
  // pointer is null, and a pointer that was null already is accepted.
  if (file && !still_ours()) file->abandon();
  file.reset();
}

}  // namespace vorn
