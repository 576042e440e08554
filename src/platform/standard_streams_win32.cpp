#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/standard_streams.hpp"
#include "standard_streams_support.hpp"
#include "win32_support.hpp"

namespace platform {

// std::cin, std::cout and std::cerr write through these C streams, so they follow too.
void use_binary_standard_streams() noexcept {
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

namespace {

// A directory is no stream. Wine gives a process started with a closed descriptor a handle on
// whatever took that number in its own start-up: its working directory, which takes no write.
bool is_directory(HANDLE handle) noexcept {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the standard handle `which` is invalid (or a directory), and if so, the C runtime's
// `stream` on the null device. Reopening a stream makes its handle the system's standard handle
// too; that is put back, so a child this process starts gets the stream as this process got it.
bool fill_if_closed(DWORD which, std::FILE* stream, const char* mode) noexcept {
  const HANDLE original = ::GetStdHandle(which);
  if (original != nullptr && original != INVALID_HANDLE_VALUE && !is_directory(original)) {
    return false;
  }
  if (std::freopen("NUL", mode, stream) != nullptr) ::SetStdHandle(which, original);
  return true;
}

}  // namespace

ClosedStandardStreams open_closed_standard_streams() noexcept {
  ClosedStandardStreams closed;
  closed.input = fill_if_closed(STD_INPUT_HANDLE, stdin, "rb");
  closed.output = fill_if_closed(STD_OUTPUT_HANDLE, stdout, "wb");
  closed.error = fill_if_closed(STD_ERROR_HANDLE, stderr, "wb");
  return closed;
}

namespace detail {

// The handle is the system's, shared with whoever started us: the flush was the check.
std::error_code close_standard_output() noexcept { return {}; }

}  // namespace detail

namespace {

// One WriteFile, or one ReadFile into `into`, and what came of it.
struct Piece {
  HANDLE handle;
  const char* data;
  DWORD size;
  char* into = nullptr;
  DWORD done = 0;
  DWORD error = ERROR_SUCCESS;
};

std::error_code transfer(Piece& piece) {
  const BOOL ok = piece.into != nullptr
                      ? ::ReadFile(piece.handle, piece.into, piece.size, &piece.done, nullptr)
                      : ::WriteFile(piece.handle, piece.data, piece.size, &piece.done, nullptr);
  if (!ok) piece.error = ::GetLastError();
  return piece.error == ERROR_SUCCESS ? std::error_code{} : win32::make_error(piece.error);
}

DWORD WINAPI transfer_on_own_thread(void* piece) {
  transfer(*static_cast<Piece*>(piece));
  return 0;
}

// A write to a pipe whose reader takes nothing waits until it does, and a pipe cannot be
// polled for room the way a POSIX descriptor can: its write quota shrinks by what a waiting
// reader asked for, and Wine reports none at all. So the write runs on a thread of its own
// while this one asks `stop` in slices, and a stop cancels the write on that thread alone
// (CancelSynchronousIo; Wine has it too), leaving any other I/O on the handle be. A cancel
// that comes before the write has begun finds nothing, so it is repeated until the thread ends.
// A read from a pipe whose writer pauses is waited for the same way.
// https://learn.microsoft.com/en-us/windows/win32/fileio/canceling-pending-i-o-operations
std::error_code transfer_until_stopped(Piece& piece, const std::function<bool()>& stop) {
  const win32::Handle writer(
      ::CreateThread(nullptr, 0, transfer_on_own_thread, &piece, 0, nullptr));
  if (!writer) return win32::make_error(::GetLastError());
  // A wait on the handle of a thread we started fails only for a bad handle: anything but a
  // timeout means the thread ended.
  const auto running = [&](DWORD milliseconds) {
    return ::WaitForSingleObject(writer.get(), milliseconds) == WAIT_TIMEOUT;
  };
  while (running(250)) {
    if (!stop()) continue;
    do {
      ::CancelSynchronousIo(writer.get());
    } while (running(10));
    return std::make_error_code(std::errc::operation_canceled);
  }
  return piece.error == ERROR_SUCCESS ? std::error_code{} : win32::make_error(piece.error);
}

}  // namespace

std::size_t read_standard_input(char* buffer, std::size_t size, const std::function<bool()>& stop) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    throw win32::error(ERROR_INVALID_HANDLE, "read standard input");
  }
  const auto canceled = std::make_error_code(std::errc::operation_canceled);
  if (stop && stop()) throw std::system_error(canceled, "read standard input");
  Piece piece{input, nullptr, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), buffer};
  // Only a pipe waits for somebody else; a console or a file gives what it has.
  const auto error = stop && ::GetFileType(input) == FILE_TYPE_PIPE
                         ? transfer_until_stopped(piece, stop)
                         : transfer(piece);
  if (error == canceled) throw std::system_error(error, "read standard input");
  if (!error) return piece.done;
  const DWORD code = piece.error;
  // A pipe whose writer closed its end is how a pipe ends on Windows.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  throw win32::error(code, "read standard input");
}

namespace {

std::error_code write_standard_handle(DWORD which, std::string_view bytes,
                                      const std::function<bool()>& stop, std::size_t* written) {
  std::size_t ignored = 0;
  auto& done = written != nullptr ? *written : ignored;
  done = 0;
  const HANDLE out = ::GetStdHandle(which);
  // Only a pipe waits for somebody else; a console or a file takes a write at once.
  const bool stoppable = stop && ::GetFileType(out) == FILE_TYPE_PIPE;
  // Asked after each piece, not before the first: what the reader takes at once goes out even
  // once stopped (the last lines of a stopping listener), and only a wait is given up.
  for (bool first = true; !bytes.empty(); first = false) {
    if (!first && stop && stop()) return std::make_error_code(std::errc::operation_canceled);
    Piece piece{out, bytes.data(),
                static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64 * 1024))};
    const auto error = stoppable ? transfer_until_stopped(piece, stop) : transfer(piece);
    done += piece.done;
    if (error) return error;
    bytes.remove_prefix(piece.done);
  }
  return {};
}

}  // namespace

std::error_code write_standard_output(std::string_view bytes, const std::function<bool()>& stop,
                                      std::size_t* written) {
  return write_standard_handle(STD_OUTPUT_HANDLE, bytes, stop, written);
}

std::error_code write_standard_error(std::string_view bytes, const std::function<bool()>& stop) {
  return write_standard_handle(STD_ERROR_HANDLE, bytes, stop, nullptr);
}

std::size_t write_standard_error_at_once(std::string_view bytes) noexcept {
  // Stopped from the start: a pipe's write is given the first slice of its wait, then cancelled.
  std::size_t written = 0;
  static_cast<void>(write_standard_handle(
      STD_ERROR_HANDLE, bytes, [] { return true; }, &written));
  return written;
}

}  // namespace platform
