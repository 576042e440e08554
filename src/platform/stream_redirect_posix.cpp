/*
 * Diverts standard output or standard error into a pipe, so that what is written there can be read
 * back. The constructor saves a copy of the original descriptor before pointing the target at the
 * pipe, and restore points it back. The pipe's own write end stays open until Ends is destroyed,
 * so restore alone gives a waiting read no end of file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/stream_redirect.hpp"

namespace platform {
namespace {

[[noreturn]] void throw_errno(const char* context) {
  throw std::system_error(errno, std::system_category(), context);
}

// A write may take only part: if 4 of 10 bytes go, the loop continues with the other 6.
void write_all(int fd, std::string_view bytes, const char* context) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw_errno(context);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct StreamRedirect::Ends {
  int target = -1;  // 1 or 2
  std::FILE* c_stream = nullptr;
  int original = -1;  // a copy of what `target` pointed at
  int read_end = -1;
  int write_end = -1;  // ours; `target` holds a second copy while redirected
  bool redirected = false;

  // Also runs when the StreamRedirect constructor throws halfway, since ends_ is complete by then;
  // ends not yet opened are still -1 and skipped.
  ~Ends() {
    close_if_open(read_end);
    close_if_open(write_end);
    close_if_open(original);
  }
};

StreamRedirect::StreamRedirect(StandardStreamId stream) : ends_(std::make_unique<Ends>()) {
  Ends& e = *ends_;
  e.target = stream == StandardStreamId::output ? STDOUT_FILENO : STDERR_FILENO;
  e.c_stream = stream == StandardStreamId::output ? stdout : stderr;
  // Every end is close-on-exec: children get the stream through `target` only, as always.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("create output pipe");
  e.read_end = ends[0];
  e.write_end = ends[1];
  // The copy gets number 3 or higher, so it cannot land on a standard descriptor that happens to
  // be closed.
  e.original = ::fcntl(e.target, F_DUPFD_CLOEXEC, 3);
  if (e.original < 0) throw_errno("save standard stream");
  // Text buffered before the switch belongs to the original stream; flushed later, it would end up
  // in the pipe.
  std::fflush(e.c_stream);
  if (::dup2(e.write_end, e.target) < 0) throw_errno("redirect standard stream");
  e.redirected = true;
}

StreamRedirect::~StreamRedirect() {
  try {
    restore();
  } catch (...) {
    // Nothing to be done about a stream that cannot be put back while unwinding.
  }
}

std::size_t StreamRedirect::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(ends_->read_end, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_errno("read captured output");
  }
}

void StreamRedirect::write_captured(std::string_view bytes) {
  write_all(ends_->write_end, bytes, "write captured output");
}

void StreamRedirect::write_original(std::string_view bytes) {
  write_all(ends_->original, bytes, "write standard stream");
}

void StreamRedirect::restore() {
  Ends& e = *ends_;
  if (!e.redirected) return;
  // Flushed while the target still leads to the pipe, so that buffered text counts as captured.
  std::fflush(e.c_stream);
  // Cleared before dup2, so that after a failure the destructor does not try again.
  e.redirected = false;
  if (::dup2(e.original, e.target) < 0) throw_errno("restore standard stream");
}

}  // namespace platform
