#include <windows.h>

#include <algorithm>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "win32_support.hpp"

namespace platform {

RegularFileReader::RegularFileReader(const std::filesystem::path& file) {
  // The reparse point itself, never its target; sharing everything, so that no writer or
  // renamer is held up by this read.
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A directory cannot be opened without backup semantics: say what it is, not "denied".
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    error_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? make_error_code(FileError::not_regular)
                 : win32::make_error(code);
    return;
  }
  handle_.reset(win32::handle_value(handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    error_ = win32::make_error(::GetLastError());
  } else if (::GetFileType(handle) != FILE_TYPE_DISK ||
             (info.dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    error_ = make_error_code(FileError::not_regular);
  } else {
    size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
}

std::size_t RegularFileReader::read(std::span<char> buffer) {
  if (error_) return 0;
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(win32::handle_of(handle_), buffer.data(), want, &got, nullptr)) {
    error_ = win32::make_error(::GetLastError());
    return 0;
  }
  return got;
}

bool RegularFileReader::being_written() noexcept {
  if (error_) return false;
  // A second handle that shares no write access is refused while another one may write.
  const win32::Handle probe(::ReOpenFile(win32::handle_of(handle_), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
  return !probe && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The probe above keeps nothing open.
void RegularFileReader::let_writers_in() noexcept {}

bool RegularFileReader::rewind() {
  if (error_) return false;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(win32::handle_of(handle_), start, nullptr, FILE_BEGIN)) {
    error_ = win32::make_error(::GetLastError());
  }
  return !error_;
}

}  // namespace platform
