#pragma once
// Whole files: reads that tell a missing file from a failed read, writes that never leave half a
// file under the final name and survive a power loss once they return, and copies.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/owned_handle.hpp"

namespace platform {

/// Errors of this facility that the system has no code for.
enum class FileError {
  not_regular = 1,  ///< "not a regular file": a directory, a FIFO, a device, a socket
  too_large,        ///< "larger than the limit": the file holds more than the reader takes
};

/// The category of FileError; message() gives the texts above.
const std::error_category& file_error_category() noexcept;
std::error_code make_error_code(FileError error) noexcept;

/// What a whole-file read found.
enum class ReadStatus {
  found,    ///< `bytes` hold the whole file
  missing,  ///< no file by that name (or a directory on the way is missing)
  failed,   ///< anything else; `error` says why
};

struct FileContent {
  ReadStatus status = ReadStatus::missing;
  std::string bytes;      ///< the content when found; empty otherwise
  std::error_code error;  ///< the system's reason when missing or failed

  explicit operator bool() const noexcept { return status == ReadStatus::found; }
};

/// Reads the whole of `file`, following links. Only a regular file is read: anything else is
/// `failed` with FileError::not_regular, and opening it never blocks (a FIFO with no writer, a
/// device). A file of more than `max_bytes` is `failed` with FileError::too_large, having read
/// no more than that. Never throws for what it finds on disk (only std::bad_alloc).
FileContent read_file(const std::filesystem::path& file,
                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

/// When a commit reaches the disk.
enum class Flush {
  now,    ///< before the commit returns: the file, then (POSIX) its directory
  later,  ///< when the caller flushes the directory (sync_directory), once for many files: for
          ///< a file whose name and time are all it says, such as an empty marker
};

/// A new content for `file`, written under a temporary name in the same directory (".tmp-"
/// followed by a unique token) and put in place by commit(): readers see the old content or the
/// new, never a part, and once commit() returns the new content is on disk (the file flushed,
/// and on POSIX the directory too). Destroyed without commit(), the temporary file is removed.
/// While it lives it holds its temporary file against remove_unless_held (a lock on POSIX, no
/// shared deletion on Windows).
/// Every step throws std::system_error with the system's message, the step and the file it was
/// for ("create {file}", "write {file}", "flush {file}", "replace {file}"), after removing the
/// temporary file.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path file);
  /// Writes at `temp`, a fixed name on the same file system that one process at a time owns,
  /// instead of at a fresh one: what an earlier owner that was killed left there is replaced,
  /// not left behind. Whatever stands there is replaced, never followed (a link) or waited on
  /// (a FIFO).
  PendingFile(std::filesystem::path file, std::filesystem::path temp);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Appends `bytes`.
  void write(std::string_view bytes);

  /// Flushes, closes and renames the file into place. On Windows a rename that meets a reader
  /// holding `file` open (a sharing violation) is tried again for about a second. A rename that
  /// finds the temporary file gone is tried again until `wait_for_temp` has passed: for a
  /// directory whose owner may move its entries into a fresh directory under the same name
  /// (see exchange_directories).
  void commit(std::chrono::milliseconds wait_for_temp = {});

  /// commit(), but under `file`, another name on the same file system, instead of the one given at
  /// the start: for a file made ahead of knowing what it will be called. The file's modification
  /// time becomes the time of this call, not the time it was made. With Flush::later neither the
  /// file nor its directory is flushed, so it is for a file whose bytes do not matter (an empty
  /// marker): a power loss before the caller's sync_directory may lose the new name, or keep it
  /// on fewer bytes.
  void commit_as(std::filesystem::path file, Flush flush = Flush::now);

  /// Gives the file another name, `file`, on the same file system, and stays as it is under its
  /// temporary one: for many empty markers that share one file. The modification time of the file,
  /// and so of every name it has, becomes the time of this call. A file already at `file` is
  /// replaced. Neither is flushed, as with Flush::later. False, with nothing done, where the file
  /// system or the platform cannot (no hard links; Windows, where a file open for writing takes
  /// no second name), or the file has as many names as it can take: the caller commits it
  /// instead. Throws std::system_error ("replace {file}") on any other failure.
  bool link_as(const std::filesystem::path& file);

  /// Throws, as commit_as(file) would, when `file` cannot take this file for want of its
  /// directory: missing, no directory, on another file system than the temporary file, or not
  /// writable for this process ("replace {file}"). For a caller that must know before it acts
  /// that the commit will find its place; the file stays as it is.
  void check_place(const std::filesystem::path& file) const;

  /// Closes the file and leaves the temporary file where it is, unremoved: for a writer that may
  /// no longer change its directory (remove_unless_held clears it later). Afterwards the object
  /// is only destroyed. Never throws.
  void abandon() noexcept;

  const std::filesystem::path& temp_path() const noexcept { return temp_; }

 private:
  void discard() noexcept;
  // Closes the file and renames it into place, flushing as `flush` says; see commit().
  void finish(std::chrono::milliseconds wait_for_temp, Flush flush);
  // Sets the modification time to now; throws as write() does.
  void touch();

  std::filesystem::path file_;
  std::filesystem::path temp_;
  OwnedHandle handle_;
  // The file system the file is on, once check_place() asked: it never moves.
  mutable std::optional<std::uint64_t> volume_;
};

/// Removes `file`, a temporary file of a PendingFile, unless a PendingFile still holds it: a
/// writer whose input paused for hours is still at work. True when removed; false when held
/// (`error` empty) or when it could not be removed (`error` says why). Removes a link itself,
/// never what it names. Never throws.
bool remove_unless_held(const std::filesystem::path& file, std::error_code& error) noexcept;

/// Makes `bytes` the whole content of `file` as PendingFile does, in one call.
void replace_file(const std::filesystem::path& file, std::string_view bytes);

/// Moves the file `from` to `to`, another name on the same file system, unless something stands
/// at `to`: then false, and nothing changed. Never replaces, even when another process makes
/// `to` at the same moment (Linux renameat2 with RENAME_NOREPLACE, or a hard link and an unlink
/// on a file system without it; Windows MoveFileExW without replacing). Throws
/// std::system_error ("rename {from}") for any other failure, `from` missing included.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Swaps the directories `a` and `b` of one file system in one step: whoever looks either name
/// up finds one of the two, never none. False, with nothing changed, where the system cannot
/// (Windows, a file system without the operation). Throws std::system_error ("exchange {a}").
bool exchange_directories(const std::filesystem::path& a, const std::filesystem::path& b);

/// Flushes a directory's entries to disk, so that a rename or a new file in it survives a power
/// loss. Does nothing on Windows, where the file system keeps its metadata in order itself.
/// Throws std::system_error ("flush {dir}").
void sync_directory(const std::filesystem::path& dir);

/// Copies `from` to `to`, replacing a file already there, with the attributes the platform's
/// ordinary copy carries (permission bits on POSIX). The copy can be executed as soon as this
/// returns: on POSIX no child that this process starts meanwhile inherits it open for writing,
/// which would make executing it fail with "Text file busy". Throws std::filesystem_error with
/// the system's message and both paths.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::FileError> : std::true_type {};
