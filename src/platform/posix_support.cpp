/*
 * Closes owned descriptors, turns errno values into exceptions and writes whole buffers, reporting
 * a failed write as a returned errno value rather than a throw.
 */
#include "posix_support.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

void OwnedHandle::reset(std::intptr_t value) noexcept {
  if (value_ >= 0) ::close(static_cast<int>(value_));
  value_ = value;
}

namespace posix {

// Passing the descriptor already held would close it and keep its dead number.
void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::system_error error(int code, const std::string& context) {
  return std::system_error(make_error(code), context);
}

std::system_error last_error(const std::string& context) { return error(errno, context); }

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    // If 4 of 10 bytes went out, the next round offers the remaining 6; after an error, earlier
    // bytes stay written.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace posix
}  // namespace platform
