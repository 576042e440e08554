// The parts of the file facility that are the same on every platform.

#include "platform/file.hpp"

#include <cstdio>
#include <random>

#include "file_support.hpp"
#include "platform/self.hpp"

namespace platform {
namespace {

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

const std::error_category& file_error_category() noexcept {
  static const FileErrorCategory category;
  return category;
}

std::error_code make_error_code(FileError error) noexcept {
  return {static_cast<int>(error), file_error_category()};
}

void PendingFile::commit_as(std::filesystem::path file) {
  file_ = std::move(file);
  touch();
  commit();
}

void replace_file(const std::filesystem::path& file, std::string_view bytes) {
  PendingFile pending(file);
  pending.write(bytes);
  pending.commit();
}

namespace detail {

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

}  // namespace detail
}  // namespace platform
