#include "posix_support.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform::posix {

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::system_error error(int code, const std::string& context) {
  return std::system_error(make_error(code), context);
}

std::system_error last_error(const std::string& context) { return error(errno, context); }

}  // namespace platform::posix
