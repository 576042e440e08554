#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/stream_redirect.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

void write_all(int fd, std::string_view bytes, const char* context) {
  if (const int code = posix::write_all(fd, bytes)) throw posix::error(code, context);
}

}  // namespace

struct StreamRedirect::Ends {
  int target = -1;  // 1 or 2
  std::FILE* c_stream = nullptr;
  posix::Fd original;  // a copy of what `target` pointed at
  posix::Fd read_end;
  posix::Fd write_end;  // ours; `target` holds a second copy while redirected
  bool redirected = false;
};

StreamRedirect::StreamRedirect(StandardStreamId stream) : ends_(std::make_unique<Ends>()) {
  Ends& e = *ends_;
  e.target = stream == StandardStreamId::output ? STDOUT_FILENO : STDERR_FILENO;
  e.c_stream = stream == StandardStreamId::output ? stdout : stderr;
  // Every end is close-on-exec: children get the stream through `target` only, as always.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw posix::last_error("create output pipe");
  e.read_end.reset(ends[0]);
  e.write_end.reset(ends[1]);
  e.original.reset(::fcntl(e.target, F_DUPFD_CLOEXEC, 3));
  if (!e.original) throw posix::last_error("save standard stream");
  std::fflush(e.c_stream);
  if (::dup2(e.write_end.get(), e.target) < 0) throw posix::last_error("redirect standard stream");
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
  const ssize_t got =
      posix::retry_interrupted([&] { return ::read(ends_->read_end.get(), buffer, size); });
  if (got < 0) throw posix::last_error("read captured output");
  return static_cast<std::size_t>(got);
}

void StreamRedirect::write_captured(std::string_view bytes) {
  write_all(ends_->write_end.get(), bytes, "write captured output");
}

void StreamRedirect::write_original(std::string_view bytes) {
  write_all(ends_->original.get(), bytes, "write standard stream");
}

void StreamRedirect::restore() {
  Ends& e = *ends_;
  if (!e.redirected) return;
  std::fflush(e.c_stream);
  e.redirected = false;
  if (::dup2(e.original.get(), e.target) < 0) throw posix::last_error("restore standard stream");
}

}  // namespace platform
