#pragma once
// A file mapped into memory and shared between processes: what one process writes there, any
// other that maps the same file sees at once, and it stays in the file however the writer ends,
// a crash included, since the system holds the pages, not the process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/owned_handle.hpp"

namespace platform {

/// One process's mapping of a shared file. Not copyable.
class SharedFile {
 public:
  /// Opens `file` for reading and writing (creating it when missing) and maps it whole, grown
  /// first to `size` bytes when it is smaller. Throws std::system_error naming the step and the
  /// file ("open {file}", "grow {file}", "map {file}").
  SharedFile(const std::filesystem::path& file, std::uint64_t size);
  /// Makes a file without a name on disk, `size` bytes, and maps it whole: nothing to remove,
  /// and no disk written. This process and the copies start_copy_in_our_place makes of it (not
  /// the programs they start) open it by name() as long as this object lives. Throws
  /// std::system_error ("make a shared file", or as above); on Windows, which cannot copy a
  /// process, always.
  explicit SharedFile(std::uint64_t size);
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  /// The path that opens this file (as given, for a file made with one).
  const std::filesystem::path& name() const noexcept { return file_; }

  /// The whole file as mapped now; page-aligned.
  std::span<std::byte> bytes() const noexcept { return {data_, size_}; }

  /// Maps the file whole again, grown first to `size` bytes when it is smaller: a file that
  /// another process grew is then seen at its new size. Earlier spans of bytes() are invalid
  /// afterwards. Growing reserves the disk space or memory (no write into the mapping can fail
  /// later for a full disk or memory). Throws std::system_error as the constructor does.
  void map_at_least(std::uint64_t size);

 private:
  void unmap() noexcept;

  std::filesystem::path file_;
  OwnedHandle handle_;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
