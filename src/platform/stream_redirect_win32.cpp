#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/stream_redirect.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

void write_all(HANDLE handle, std::string_view bytes, const char* context) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      throw win32::last_error(context);
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

// The C runtime keeps its own descriptor table over the process's standard handles: printf
// and std::cout write through descriptor 1, WriteFile(GetStdHandle(...)) and children started
// with our standard handles go through the handle. Both are redirected.
// https://learn.microsoft.com/en-us/cpp/c-runtime-library/reference/dup-dup2
struct StreamRedirect::Ends {
  int target = -1;  // C runtime descriptor 1 or 2
  DWORD std_handle_id = 0;
  std::FILE* c_stream = nullptr;
  // A copy of what `target` pointed at (_dup2 closes the descriptor it replaces, handle and
  // all), and that copy's handle; -1 and null when the stream was closed.
  int original_fd = -1;
  HANDLE original_handle = nullptr;
  win32::Handle read_end;
  win32::Handle write_end;  // ours; `target` holds a second copy while redirected
  bool redirected = false;

  ~Ends() {
    if (original_fd >= 0) _close(original_fd);
  }
};

StreamRedirect::StreamRedirect(StandardStreamId stream) : ends_(std::make_unique<Ends>()) {
  Ends& e = *ends_;
  const bool output = stream == StandardStreamId::output;
  e.target = output ? 1 : 2;
  e.std_handle_id = output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  e.c_stream = output ? stdout : stderr;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) throw win32::last_error("create output pipe");
  e.read_end.reset(read);
  e.write_end.reset(write);

  e.original_fd = _dup(e.target);
  if (e.original_fd >= 0) {
    e.original_handle = reinterpret_cast<HANDLE>(_get_osfhandle(e.original_fd));
  }
  // The descriptor for the pipe: _dup2 copies it (and its handle) onto `target`, after which
  // this one is closed again.
  HANDLE for_crt = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), write, GetCurrentProcess(), &for_crt, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    throw win32::last_error("redirect standard stream");
  }
  const int pipe_fd = _open_osfhandle(reinterpret_cast<intptr_t>(for_crt), _O_WRONLY | _O_BINARY);
  if (pipe_fd < 0) {
    CloseHandle(for_crt);
    throw std::system_error(errno, std::generic_category(), "redirect standard stream");
  }
  std::fflush(e.c_stream);
  const int moved = _dup2(pipe_fd, e.target);
  _close(pipe_fd);
  if (moved != 0)
    throw std::system_error(errno, std::generic_category(), "redirect standard stream");
  e.redirected = true;
  // A console-less process's C runtime may leave the standard handle alone.
  SetStdHandle(e.std_handle_id, reinterpret_cast<HANDLE>(_get_osfhandle(e.target)));
}

StreamRedirect::~StreamRedirect() {
  try {
    restore();
  } catch (...) {
    // Nothing to be done about a stream that cannot be put back while unwinding.
  }
}

std::size_t StreamRedirect::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  if (!ReadFile(ends_->read_end.get(), buffer, want, &got, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw win32::last_error("read captured output");
  }
  return got;
}

void StreamRedirect::write_captured(std::string_view bytes) {
  write_all(ends_->write_end.get(), bytes, "write captured output");
}

void StreamRedirect::write_original(std::string_view bytes) {
  const Ends& e = *ends_;
  // A stream that was closed before swallows what is written to it, as it did.
  if (e.original_handle == nullptr || e.original_handle == INVALID_HANDLE_VALUE) return;
  write_all(e.original_handle, bytes, "write standard stream");
}

void StreamRedirect::restore() {
  Ends& e = *ends_;
  if (!e.redirected) return;
  std::fflush(e.c_stream);
  e.redirected = false;
  if (e.original_fd < 0) {  // it was closed, so it is again
    _close(e.target);
    SetStdHandle(e.std_handle_id, nullptr);
    return;
  }
  if (_dup2(e.original_fd, e.target) != 0) {
    throw std::system_error(errno, std::generic_category(), "restore standard stream");
  }
  SetStdHandle(e.std_handle_id, reinterpret_cast<HANDLE>(_get_osfhandle(e.target)));
}

}  // namespace platform
