#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "file_support.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

std::system_error error(DWORD code, const std::string& step, const std::filesystem::path& path) {
  return win32::error(code, step + " " + path_to_utf8(path));
}

// Another process holding the file open without sharing delete access: Windows refuses a
// rename over it until it lets go, which readers of a record do within moments.
bool is_sharing_conflict(DWORD code) noexcept {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

// Writes all of `bytes`; the error code of a failure.
DWORD write_all(HANDLE handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool detail::means_missing(const std::error_code& error) noexcept {
  if (error.category() != win32::error_category()) return false;
  const auto code = static_cast<DWORD>(error.value());
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

FileContent read_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Shares everything, so a writer renaming a new version into place is never held up by us.
  const win32::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    // A directory cannot be opened without backup semantics: say what it is, not "denied".
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return detail::failed_read(FileError::not_regular);
    }
    return detail::failed_read(win32::make_error(code));
  }
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return detail::failed_read(FileError::not_regular);
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) {
    return detail::failed_read(win32::make_error(::GetLastError()));
  }
  return detail::read_opened(static_cast<std::uint64_t>(size.QuadPart), max_bytes,
                             [&](std::span<char> into, std::error_code& error) -> std::size_t {
                               const auto chunk =
                                   static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
                               DWORD got = 0;
                               if (!::ReadFile(handle.get(), into.data(), chunk, &got, nullptr)) {
                                 error = win32::make_error(::GetLastError());
                               }
                               return got;
                             });
}

PendingFile::PendingFile(std::filesystem::path file)
    : file_(std::move(file)), temp_(detail::temporary_sibling(file_)) {
  const HANDLE handle = ::CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw error(::GetLastError(), "create", file_);
  handle_.reset(win32::handle_value(handle));
}

PendingFile::PendingFile(std::filesystem::path file, std::filesystem::path temp)
    : file_(std::move(file)), temp_(std::move(temp)) {
  const HANDLE handle =
      ::CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw error(::GetLastError(), "create", file_);
  handle_.reset(win32::handle_value(handle));
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::write(std::string_view bytes) {
  if (const DWORD code = write_all(win32::handle_of(handle_), bytes)) {
    discard();
    throw error(code, "write", file_);
  }
}

void PendingFile::finish(std::chrono::milliseconds wait_for_temp, Flush flush) {
  // Flushed before the rename: otherwise a power loss can leave the new name on an empty file.
  if (flush == Flush::now && !::FlushFileBuffers(win32::handle_of(handle_))) {
    const DWORD code = ::GetLastError();
    discard();
    throw error(code, "flush", file_);
  }
  if (!::CloseHandle(reinterpret_cast<HANDLE>(handle_.release()))) {
    const DWORD code = ::GetLastError();
    discard();
    throw error(code, "write", file_);
  }
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  const DWORD through = flush == Flush::now ? MOVEFILE_WRITE_THROUGH : 0;
  while (!::MoveFileExW(temp_.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING | through)) {
    const DWORD code = ::GetLastError();
    const auto waited = std::chrono::steady_clock::now() - start;
    const bool worth_waiting = (is_sharing_conflict(code) && waited < 1s) ||
                               (code == ERROR_FILE_NOT_FOUND && waited < wait_for_temp);
    if (!worth_waiting) {
      discard();
      throw error(code, "replace", file_);
    }
    std::this_thread::sleep_for(10ms);
  }
  temp_.clear();
}

bool PendingFile::link_as(const std::filesystem::path&) { return false; }

void PendingFile::check_place(const std::filesystem::path& file) const {
  // Backup semantics open a directory; a file there is refused below.
  const win32::Handle dir(::CreateFileW(file.parent_path().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  if (!dir) throw error(::GetLastError(), "replace", file);
  if (!volume_) {
    BY_HANDLE_FILE_INFORMATION temp{};
    if (!::GetFileInformationByHandle(win32::handle_of(handle_), &temp)) {
      throw error(::GetLastError(), "replace", file);
    }
    volume_ = temp.dwVolumeSerialNumber;
  }
  BY_HANDLE_FILE_INFORMATION place{};
  if (!::GetFileInformationByHandle(dir.get(), &place)) {
    throw error(::GetLastError(), "replace", file);
  }
  if (!(place.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw error(ERROR_DIRECTORY, "replace", file);
  }
  if (*volume_ != place.dwVolumeSerialNumber) {
    throw error(ERROR_NOT_SAME_DEVICE, "replace", file);
  }
}

void PendingFile::touch() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  if (!::SetFileTime(win32::handle_of(handle_), nullptr, nullptr, &now)) {
    const DWORD code = ::GetLastError();
    discard();
    throw error(code, "write", file_);
  }
}

void PendingFile::discard() noexcept {
  handle_.reset();
  if (!temp_.empty()) ::DeleteFileW(temp_.c_str());
  temp_.clear();
}

// Windows has no such step, and a directory that someone holds open cannot be renamed anyway.
bool remove_unless_held(const std::filesystem::path& file, std::error_code& error) noexcept {
  error.clear();
  if (::DeleteFileW(file.c_str())) return true;
  const DWORD code = ::GetLastError();
  // A PendingFile shares no deletion of its file while it holds it.
  if (code != ERROR_SHARING_VIOLATION) error = win32::make_error(code);
  return false;
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  throw error(code, "rename", from);
}

bool exchange_directories(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}

void sync_directory(const std::filesystem::path&) {}

// MinGW's std::filesystem::copy_file takes any two files for the same one (their inode numbers
// are all zero there) and refuses to overwrite; the system's own copy has no such trouble.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    throw std::filesystem::filesystem_error("copy file", from, to,
                                            win32::make_error(::GetLastError()));
  }
}

}  // namespace platform
