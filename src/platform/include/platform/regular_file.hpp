#pragma once
// Reading a file that someone else may have put in place: only a regular file, never through
// a link, never waiting on a FIFO or a device, in pieces of the caller's size.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/owned_handle.hpp"

namespace platform {

/// An open regular file, read in pieces. Opening refuses a link as the last component (POSIX
/// O_NOFOLLOW; Windows opens the reparse point itself and refuses it) and anything that is not
/// a regular file (FileError::not_regular), and never blocks doing so. Not copyable.
class RegularFileReader {
 public:
  /// Opens `file`; error() says why when that failed.
  explicit RegularFileReader(const std::filesystem::path& file);
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  /// Why opening or the last read failed; empty while all is well.
  const std::error_code& error() const noexcept { return error_; }
  explicit operator bool() const noexcept { return !error_; }

  /// The size the system gave when the file was opened.
  std::uint64_t size() const noexcept { return size_; }

  /// Reads up to `buffer.size()` bytes; 0 at the end or on failure (then error() is set).
  std::size_t read(std::span<char> buffer);

  /// Starts reading from the beginning again; false on failure (then error() is set).
  bool rewind();

  /// Whether someone holds the file open for writing: a writer still at work. Linux asks for a
  /// read lease, which the system refuses then; Windows opens the file again without sharing
  /// write access. False where the system cannot tell (on Linux another user's file, a file
  /// system without leases). A lease granted is kept until let_writers_in() or the reader is
  /// closed, since giving it back costs the system more than everything else a small file's
  /// reading does: a writer that opens the file meanwhile waits for that (at most the system's
  /// lease-break time), and a non-blocking open of it for writing fails with EWOULDBLOCK.
  bool being_written() noexcept;

  /// Gives back what being_written() kept (the read lease on Linux), so that writers open the
  /// file at once again; nothing on Windows or when nothing is kept.
  void let_writers_in() noexcept;

 private:
  OwnedHandle handle_;
  std::uint64_t size_ = 0;
  std::error_code error_;
  bool leased_ = false;  // Linux: being_written() holds a read lease
};

}  // namespace platform
