#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/file.hpp"
#include "platform/text.hpp"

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

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace platform
