#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "posix_support.hpp"

namespace platform {

RegularFileReader::RegularFileReader(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO with no writer, or a device, would otherwise hold the open for ever.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    // O_NOFOLLOW fails a final link with ELOOP: say what it is.
    error_ = errno == ELOOP ? make_error_code(FileError::not_regular) : posix::make_error(errno);
    return;
  }
  handle_.reset(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error_ = posix::make_error(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error_ = make_error_code(FileError::not_regular);
  } else {
    size_ = static_cast<std::uint64_t>(info.st_size);
  }
}

std::size_t RegularFileReader::read(std::span<char> buffer) {
  if (error_) return 0;
  const ssize_t got = posix::retry_interrupted(
      [&] { return ::read(posix::fd_of(handle_), buffer.data(), buffer.size()); });
  if (got >= 0) return static_cast<std::size_t>(got);
  error_ = posix::make_error(errno);
  return 0;
}

bool RegularFileReader::being_written() noexcept {
#ifdef F_SETLEASE
  const int fd = posix::fd_of(handle_);
  // Were a writer to open the file while the lease is held, its holder would get a signal: one
  // whose default is to be ignored, not SIGIO's to end the process.
  if (error_ || leased_ || ::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN;
  leased_ = true;
#endif
  return false;
}

void RegularFileReader::let_writers_in() noexcept {
#ifdef F_SETLEASE
  if (leased_) ::fcntl(posix::fd_of(handle_), F_SETLEASE, F_UNLCK);
#endif
  leased_ = false;
}

bool RegularFileReader::rewind() {
  if (error_) return false;
  if (::lseek(posix::fd_of(handle_), 0, SEEK_SET) != 0) error_ = posix::make_error(errno);
  return !error_;
}

}  // namespace platform
