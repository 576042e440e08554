#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_lock.hpp"
#include "platform/text.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

// Far beyond any content; locks past the end of a file are allowed everywhere.
constexpr off_t kSlotBase = off_t{1} << 30;

struct flock slot_range(short type, unsigned slot) {
  // Zeroed because the F_OFD commands require l_pid to be 0. Slot 3 becomes the single byte at
  // 2^30 + 3.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kSlotBase + static_cast<off_t>(slot);
  range.l_len = 1;
  return range;
}

}  // namespace

LockFile::LockFile(const std::filesystem::path& file, Use use) : file_(file) {
  // Asking about a lock (F_OFD_GETLK) needs no write access, unlike taking one.
  const int access = use == Use::hold ? O_RDWR | O_CREAT : O_RDONLY;
  // For its owner alone: whoever can open it can take a lock on a slot and hold it, and so
  // keep its owner out.
  // O_NONBLOCK: a FIFO in its place would otherwise hold a read-only open for ever.
  const int fd =
      ::open(file.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
  if (fd < 0) throw posix::last_error("open " + path_to_utf8(file));
  // Closing the last descriptor of the open releases its locks.
  handle_.reset(fd);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
    throw std::system_error(make_error_code(FileError::not_regular), "open " + path_to_utf8(file));
  }
  constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
  // One made with a looser mode (by an older copy, by hand) is made private as it is taken.
  if (use == Use::hold && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
      (info.st_mode & kOthers) != 0 && ::fchmod(fd, info.st_mode & 07777 & ~kOthers) != 0) {
    throw posix::last_error("open " + path_to_utf8(file));
  }
}

bool LockFile::try_lock(unsigned slot) {
  auto range = slot_range(F_WRLCK, slot);
  if (posix::retry_interrupted(
          [&] { return ::fcntl(posix::fd_of(handle_), F_OFD_SETLK, &range); }) == 0) {
    return true;
  }
  // Both codes mean that a conflicting lock is held elsewhere, which is an answer and not a
  // failure.
  if (errno == EAGAIN || errno == EACCES) return false;
  throw posix::last_error("lock " + path_to_utf8(file_));
}

void LockFile::unlock(unsigned slot) noexcept {
  auto range = slot_range(F_UNLCK, slot);
  ::fcntl(posix::fd_of(handle_), F_OFD_SETLK, &range);
}

bool LockFile::held_elsewhere(unsigned slot) {
  // The kernel overwrites range with a conflicting lock, or sets only its type to F_UNLCK when
  // there is none. A slot locked through this same object does not conflict and so gives false.
  auto range = slot_range(F_WRLCK, slot);
  if (::fcntl(posix::fd_of(handle_), F_OFD_GETLK, &range) != 0) {
    throw posix::last_error("lock " + path_to_utf8(file_));
  }
  return range.l_type != F_UNLCK;
}

void LockFile::set_content(std::string_view bytes) {
  const int fd = posix::fd_of(handle_);
  const auto fail = [&](int code) { throw posix::error(code, "write " + path_to_utf8(file_)); };
  const auto written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
  if (written < 0) fail(errno);
  if (static_cast<std::size_t>(written) != bytes.size()) fail(EIO);
  // Cuts off the rest of a longer earlier content: "ab" written over "wxyz" reads "abyz" until
  // this leaves 2 bytes.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) fail(errno);
}

bool LockFile::is_named(const std::filesystem::path& file) const noexcept {
  if (!identity_) {
    struct stat open_file {};
    if (::fstat(posix::fd_of(handle_), &open_file) != 0) return false;
    identity_ = Identity{open_file.st_dev, open_file.st_ino};
  }
  struct stat named {};
  if (::lstat(file.c_str(), &named) != 0) return false;
  return *identity_ == Identity{named.st_dev, named.st_ino};
}

}  // namespace platform
