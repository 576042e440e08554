#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "file_support.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "posix_support.hpp"
#include "spawn_gate.hpp"

namespace platform {
namespace {

std::system_error error(int code, const std::string& step, const std::filesystem::path& path) {
  return posix::error(code, step + " " + path_to_utf8(path));
}

}  // namespace

bool detail::means_missing(const std::error_code& error) noexcept {
  return error == std::errc::no_such_file_or_directory;
}

FileContent read_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO with no writer, or some devices, would otherwise wait for ever.
  const posix::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return detail::failed_read(posix::make_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return detail::failed_read(posix::make_error(errno));
  if (!S_ISREG(info.st_mode)) return detail::failed_read(FileError::not_regular);
  return detail::read_opened(static_cast<std::uint64_t>(info.st_size), max_bytes,
                             [&](std::span<char> into, std::error_code& error) -> std::size_t {
                               const ssize_t got = posix::retry_interrupted(
                                   [&] { return ::read(fd.get(), into.data(), into.size()); });
                               if (got >= 0) return static_cast<std::size_t>(got);
                               error = posix::make_error(errno);
                               return 0;
                             });
}

PendingFile::PendingFile(std::filesystem::path file)
    : file_(std::move(file)), temp_(detail::temporary_sibling(file_)) {
  const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw error(errno, "create", file_);
  handle_.reset(fd);
  // Tells a clean-up that the file is still ours (see remove_unless_held); where the file
  // system has no such locks the clean-up cannot take it either.
  ::flock(fd, LOCK_EX | LOCK_NB);
}

PendingFile::PendingFile(std::filesystem::path file, std::filesystem::path temp)
    : file_(std::move(file)), temp_(std::move(temp)) {
  // Whatever stands at the owner's fixed name goes first: opening it could follow a link or
  // wait for ever on a FIFO.
  if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) throw error(errno, "create", file_);
  const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw error(errno, "create", file_);
  handle_.reset(fd);
  ::flock(fd, LOCK_EX | LOCK_NB);
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::write(std::string_view bytes) {
  if (const int code = posix::write_all(posix::fd_of(handle_), bytes)) {
    discard();
    throw error(code, "write", file_);
  }
}

void PendingFile::finish(std::chrono::milliseconds wait_for_temp, Flush flush) {
  // Flushed before the rename: otherwise a power loss can leave the new name on an empty file.
  if (flush == Flush::now && ::fsync(posix::fd_of(handle_)) != 0) {
    const int code = errno;
    discard();
    throw error(code, "flush", file_);
  }
  // close() reports deferred write errors on some file systems.
  if (::close(static_cast<int>(handle_.release())) != 0) {
    const int code = errno;
    discard();
    throw error(code, "write", file_);
  }
  const auto give_up = std::chrono::steady_clock::now() + wait_for_temp;
  while (::rename(temp_.c_str(), file_.c_str()) != 0) {
    const int code = errno;
    if (code != ENOENT || std::chrono::steady_clock::now() >= give_up) {
      discard();
      throw error(code, "replace", file_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  temp_.clear();
  if (flush == Flush::now) sync_directory(file_.parent_path());
}

bool PendingFile::link_as(const std::filesystem::path& file) {
  touch();
  for (int tries = 0;; ++tries) {
    if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, file.c_str(), 0) == 0) return true;
    const int code = errno;
    // No hard links here (FAT, some FUSE file systems), or too many on this file.
    if (code == EPERM || code == EOPNOTSUPP || code == EMLINK) return false;
    if (code != EEXIST || tries > 0) throw error(code, "replace", file);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw error(errno, "replace", file);
  }
}

void PendingFile::check_place(const std::filesystem::path& file) const {
  const auto dir = file.parent_path();
  if (!volume_) {
    struct stat temp {};
    if (::fstat(posix::fd_of(handle_), &temp) != 0) throw error(errno, "replace", file);
    volume_ = temp.st_dev;
  }
  struct stat place {};
  if (::stat(dir.c_str(), &place) != 0) throw error(errno, "replace", file);
  if (!S_ISDIR(place.st_mode)) throw error(ENOTDIR, "replace", file);
  if (*volume_ != place.st_dev) throw error(EXDEV, "replace", file);
  // The effective ids, as the rename itself uses them.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw error(errno, "replace", file);
  }
}

void PendingFile::touch() {
  if (::futimens(posix::fd_of(handle_), nullptr) != 0) {
    const int code = errno;
    discard();
    throw error(code, "write", file_);
  }
}

void PendingFile::discard() noexcept {
  handle_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool remove_unless_held(const std::filesystem::path& file, std::error_code& error) noexcept {
  error.clear();
  const posix::Fd fd(
      ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    error = posix::make_error(errno);
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = posix::make_error(errno);
    return false;
  }
  if (::unlink(file.c_str()) != 0) {
    error = posix::make_error(errno);
    return false;
  }
  return true;
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Not every file system can: a link fails as well where a name is taken.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw error(errno, "rename", from);
#endif
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw error(errno, "rename", from);
  }
  if (::unlink(from.c_str()) != 0) throw error(errno, "rename", from);
  return true;
}

bool exchange_directories(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  // Not every file system can: that is no failure, only a step that is not there.
  if (const int code = errno; code != EINVAL && code != ENOSYS && code != ENOTSUP) {
    throw error(code, "exchange", a);
  }
#endif
  return false;
}

void sync_directory(const std::filesystem::path& dir) {
  const auto& name = dir.empty() ? std::filesystem::path(".") : dir;
  const posix::Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) throw error(errno, "flush", name);
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::unique_lock writing(detail::spawn_gate());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace platform
