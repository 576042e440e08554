/*
 * Maps a whole file into memory for reading and writing, shared with other processes that map it.
 * The constructor opens or creates the file, then map_at_least grows it if needed and sets data_
 * and size_ together; unmap clears both.
 */
#include <algorithm>
#include <system_error>

#include "platform/shared_file.hpp"
#include "platform/text.hpp"
#include "win32_support.hpp"

namespace platform {

SharedFile::SharedFile(const std::filesystem::path& file, std::uint64_t size) : file_(file) {
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw win32::last_error("open " + path_to_utf8(file));
  handle_.reset(reinterpret_cast<std::intptr_t>(handle));
  map_at_least(size);
}

// Only files with a path are supported here, so this overload always throws.
SharedFile::SharedFile(std::uint64_t /*size*/) {
  throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                          "make a shared file");
}

SharedFile::~SharedFile() { unmap(); }

void SharedFile::unmap() noexcept {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

void SharedFile::map_at_least(std::uint64_t size) {
  const HANDLE file = win32::handle_of(handle_);
  LARGE_INTEGER current{};
  if (!::GetFileSizeEx(file, &current)) throw win32::last_error("map " + path_to_utf8(file_));
  // Never shrinks: asking for 4096 bytes of an 8192-byte file maps all 8192.
  const std::uint64_t length = std::max(static_cast<std::uint64_t>(current.QuadPart), size);
  // Pointers into the old view end here. If a later step throws, data_ is already null, so the old
  // view cannot be unmapped twice.
  unmap();
  // Windows refuses to map an empty file, so data_ stays null and size_ 0.
  if (length == 0) return;
  // A mapping larger than the file grows the file, its new bytes zero.
  const win32::Handle mapping(::CreateFileMappingW(file, nullptr, PAGE_READWRITE,
                                                   static_cast<DWORD>(length >> 32),
                                                   static_cast<DWORD>(length), nullptr));
  if (!mapping) {
    throw win32::last_error(
        (length > static_cast<std::uint64_t>(current.QuadPart) ? "grow " : "map ") +
        path_to_utf8(file_));
  }
  // The view keeps the mapping alive once its handle is closed.
  void* data = ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, length);
  if (data == nullptr) throw win32::last_error("map " + path_to_utf8(file_));
  data_ = static_cast<std::byte*>(data);
  size_ = static_cast<std::size_t>(length);
}

}  // namespace platform
