/*
 * Closes and writes descriptors and turns errno values into exceptions; the OwnedHandle traits
 * cast to int and defer to FdTraits, so both owners follow one rule.
 */
#include "posix_support.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool OwnedHandleTraits::owns(Value value) noexcept {
  return posix::FdTraits::owns(static_cast<int>(value));
}

void OwnedHandleTraits::close(Value value) noexcept {
  posix::FdTraits::close(static_cast<int>(value));
}

namespace posix {

void FdTraits::close(Value fd) noexcept { ::close(fd); }

std::system_error error(int code, const std::string& context) {
  return std::system_error(make_error(code), context);
}

std::system_error last_error(const std::string& context) { return error(errno, context); }

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    // A write may take only part: with 10 bytes left and 4 taken, the next turn offers 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace posix
}  // namespace platform
