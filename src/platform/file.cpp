// The parts of the file facility that are the same on every platform.

#include "platform/file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "file_support.hpp"
#include "platform/self.hpp"

namespace platform {
namespace {

// Turns the numeric value of a FileError back into text; a value outside the enum still gets a
// message, with its number.
class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }

  std::string message(int code) const override {
    switch (static_cast<FileError>(code)) {
      case FileError::not_regular:
        return "not a regular file";
      case FileError::too_large:
        return "larger than the limit";
    }
    return "file error " + std::to_string(code);
  }
};

}  // namespace

// Error codes compare their categories by address, so every caller must get this one instance.
const std::error_category& file_error_category() noexcept {
  static const FileErrorCategory category;
  return category;
}

std::error_code make_error_code(FileError error) noexcept {
  return {static_cast<int>(error), file_error_category()};
}

void PendingFile::commit(std::chrono::milliseconds wait_for_temp) {
  finish(wait_for_temp, Flush::now);
}

// Retargets the pending file before finishing it, with a zero wait for the temporary one.
void PendingFile::commit_as(std::filesystem::path file, Flush flush) {
  file_ = std::move(file);
  touch();
  finish({}, flush);
}

void PendingFile::abandon() noexcept {
  handle_.reset();
  temp_.clear();
}

void replace_file(const std::filesystem::path& file, std::string_view bytes) {
  PendingFile pending(file);
  pending.write(bytes);
  pending.commit();
}

namespace detail {

// The name stays in the file's own directory, so renaming one to the other need not cross file
// systems. Process id and random number keep processes and threads apart; the longest token takes
// 33 of the 48 bytes.
std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  char token[48];
  std::snprintf(token, sizeof token, ".tmp-%u-%016llx", static_cast<unsigned>(current_process_id()),
                static_cast<unsigned long long>(generator()));
  return file.parent_path() / token;
}

FileContent failed_read(std::error_code error) {
  FileContent content;
  content.status = means_missing(error) ? ReadStatus::missing : ReadStatus::failed;
  content.error = error;
  return content;
}

FileContent read_opened(std::uint64_t expected, std::size_t max_bytes, const ReadPiece& read) {
  // Also keeps the cast of `expected` below from losing bits.
  if (expected > max_bytes) return failed_read(FileError::too_large);
  // One byte more than the size says, to see a file that grew; more only if it did.
  const std::size_t limit = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  FileContent content;
  content.bytes.resize(std::min(static_cast<std::size_t>(expected) + 1, limit));
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.bytes.size()) {
      // A file of exactly `max_bytes` never fills the buffer: with 100 allowed, the limit is 101,
      // and reaching it proves the file too large.
      if (filled == limit) return failed_read(FileError::too_large);
      // Comparing with half the limit first keeps the doubling from overflowing: under a limit of
      // 101, 11 grows to 22, 44, 88, then 101.
      content.bytes.resize(filled > limit / 2 ? limit : std::min(filled * 2, limit));
    }
    std::error_code error;
    const std::size_t got =
        read({content.bytes.data() + filled, content.bytes.size() - filled}, error);
    if (error) return failed_read(error);
    // The buffer has room at every read, so zero bytes can only mean the end.
    if (got == 0) break;
    filled += got;
  }
  content.bytes.resize(filled);
  content.status = ReadStatus::found;
  return content;
}

}  // namespace detail
}  // namespace platform
