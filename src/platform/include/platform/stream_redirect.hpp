#pragma once
// Taking over this process's own standard output or error at the descriptor level, so that
// everything written there (printf, write(1, ...), any thread, children that inherit the
// stream) can be read back instead of reaching the terminal or the file it pointed at.

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {

enum class StandardStreamId { output, error };

/// While alive, the stream (descriptor 1 or 2; on Windows also the C runtime's descriptor and
/// the process's standard handle) leads into a pipe that read() drains; what it pointed at
/// before stays reachable through write_original(). Only one per stream at a time. The pipe
/// holds a limited amount: somebody must read() while others write, or they block.
///
/// POSIX: pipe(), dup() and dup2(); Windows: CreatePipe, _dup/_dup2 and SetStdHandle.
class StreamRedirect {
 public:
  /// Flushes the C runtime's buffer of the stream, then redirects it. Throws std::system_error.
  explicit StreamRedirect(StandardStreamId stream);
  /// Restores the stream (if restore() was not called) and closes every end.
  ~StreamRedirect();
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;

  /// Blocks until bytes arrive and copies up to `size` of them into `buffer`. The end that
  /// write_captured() uses stays open while this object lives, so the pipe never ends on its
  /// own: a reader stops at something it wrote there itself. One reading thread at a time.
  /// Throws std::system_error.
  std::size_t read(char* buffer, std::size_t size);

  /// Writes all of `bytes` into the pipe, as a write to the redirected stream would, but
  /// through an end of its own that restore() keeps open. Throws std::system_error.
  void write_captured(std::string_view bytes);

  /// Writes all of `bytes` to where the stream pointed before, bypassing the C runtime.
  /// Thread-safe in the sense of write(2): whole calls may interleave. Throws std::system_error.
  void write_original(std::string_view bytes);

  /// Flushes the C runtime's buffer of the stream and points the stream back where it was.
  /// The pipe's end that write_captured() uses stays open until destruction. Idempotent.
  void restore();

 private:
  struct Ends;
  std::unique_ptr<Ends> ends_;
};

}  // namespace platform
