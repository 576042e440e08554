#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/standard_streams.hpp"
#include "posix_support.hpp"
#include "standard_streams_support.hpp"

namespace platform {

void use_binary_standard_streams() noexcept {}

namespace {

// Standard input was closed at start: reading the null device in its place would pass for an
// empty input.
bool input_was_closed = false;

// Whether `fd` is closed, and if so, the null device in its place, closed again on exec so that
// a program this one hands over to finds the descriptor as this one found it. Descriptors
// below `fd` are open, so the lowest free one is `fd` itself.
bool fill_if_closed(int fd) noexcept {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0 && null != fd) {
    ::dup3(null, fd, O_CLOEXEC);
    ::close(null);
  }
  return true;
}

}  // namespace

ClosedStandardStreams open_closed_standard_streams() noexcept {
  ClosedStandardStreams closed;
  closed.input = input_was_closed = fill_if_closed(STDIN_FILENO);
  closed.output = fill_if_closed(STDOUT_FILENO);
  closed.error = fill_if_closed(STDERR_FILENO);
  return closed;
}

namespace detail {

std::error_code close_standard_output() noexcept {
  // Some file systems report a failed write only when the file is closed.
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) return posix::make_error(errno);
  return {};
}

}  // namespace detail

std::size_t read_standard_input(char* buffer, std::size_t size, const std::function<bool()>& stop) {
  if (input_was_closed) throw posix::error(EBADF, "read standard input");
  for (;;) {
    // A caught signal restarts a read that waits: only a read that has something is made.
    while (stop) {
      if (stop()) throw posix::error(ECANCELED, "read standard input");
      pollfd in{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&in, 1, 250);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) throw posix::last_error("read standard input");
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw posix::last_error("read standard input");
  }
}

namespace {

std::error_code write_until_stopped(int fd, std::string_view bytes,
                                    const std::function<bool()>& stop, std::size_t* written) {
  std::size_t ignored = 0;
  auto& done = written != nullptr ? *written : ignored;
  done = 0;
  // Asked after each piece, not before the first: what the reader takes at once goes out even
  // once stopped (the last lines of a stopping listener), and only a wait is given up.
  for (bool first = true; !bytes.empty(); first = false) {
    if (!first && stop && stop()) return std::make_error_code(std::errc::operation_canceled);
    pollfd out{fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, 250);
    if (ready < 0 && errno != EINTR) return posix::make_error(errno);
    if (ready <= 0) continue;
    // No more than a pipe takes at once once it has room: a larger write to a blocking pipe
    // would wait for the reader again, and a caught signal restarts it.
    const ssize_t got = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return posix::make_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(got));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

std::error_code write_standard_output(std::string_view bytes, const std::function<bool()>& stop,
                                      std::size_t* written) {
  return write_until_stopped(STDOUT_FILENO, bytes, stop, written);
}

std::error_code write_standard_error(std::string_view bytes, const std::function<bool()>& stop) {
  return write_until_stopped(STDERR_FILENO, bytes, stop, nullptr);
}

std::size_t write_standard_error_at_once(std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    const int ready = ::poll(&out, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & POLLOUT) == 0) break;
    // A pipe with room takes this much without waiting (see write_until_stopped).
    const ssize_t got = ::write(STDERR_FILENO, bytes.data() + done,
                                std::min<std::size_t>(bytes.size() - done, PIPE_BUF));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace platform
