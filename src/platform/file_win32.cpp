#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "win32_support.hpp"

namespace platform {

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  const auto fail = [&](DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "write " + path_to_utf8(file));
  };
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(::GetLastError());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      fail(error);
    }
    bytes.remove_prefix(written);
  }
  if (!::CloseHandle(handle)) fail(::GetLastError());
}

// MinGW's std::filesystem::copy_file takes any two files for the same one (their inode numbers
// are all zero there) and refuses to overwrite; the system's own copy has no such trouble.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    throw std::filesystem::filesystem_error("copy file", from, to,
                                            win32::make_error(::GetLastError()));
  }
}

}  // namespace platform
