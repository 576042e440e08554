#include "platform/canonical.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

std::optional<std::filesystem::path> final_path(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    // Too small: `length` is the size it needs, terminator included. The path may grow again
    // (a rename in between), hence the loop.
    buffer.resize(length);
  }
}

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) noexcept {
  try {
    // No access rights are needed to read the final path, and sharing everything never gets
    // in another opener's way; backup semantics let a directory be opened too.
    const win32::Handle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    return final_path(file.get());
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

}  // namespace platform
