#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/standard_streams.hpp"

namespace platform {

void use_binary_standard_streams() noexcept {}

std::size_t read_standard_input(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      throw std::system_error(errno, std::system_category(), "read standard input");
    }
  }
}

}  // namespace platform
