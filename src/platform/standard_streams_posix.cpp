#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/standard_streams.hpp"
#include "posix_support.hpp"

namespace platform {

void use_binary_standard_streams() noexcept {}

std::size_t read_standard_input(char* buffer, std::size_t size) {
  const ssize_t got = posix::retry_interrupted([&] { return ::read(STDIN_FILENO, buffer, size); });
  if (got < 0) throw posix::last_error("read standard input");
  return static_cast<std::size_t>(got);
}

std::error_code write_standard_output(std::string_view bytes, const std::function<bool()>& stop) {
  while (!bytes.empty()) {
    if (stop && stop()) return std::make_error_code(std::errc::operation_canceled);
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&out, 1, 250);
    if (ready < 0 && errno != EINTR) return posix::make_error(errno);
    if (ready <= 0) continue;
    // No more than a pipe takes at once once it has room: a larger write to a blocking pipe
    // would wait for the reader again, and a caught signal restarts it.
    const ssize_t written =
        ::write(STDOUT_FILENO, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return posix::make_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace platform
