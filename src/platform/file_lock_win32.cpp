#include <windows.h>

#include <system_error>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/text.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

// Far beyond any content; Windows locks are mandatory, so content and slots must not overlap.
constexpr DWORD kSlotBase = DWORD{1} << 30;

OVERLAPPED slot_offset(unsigned slot) {
  OVERLAPPED offset{};
  offset.Offset = kSlotBase + slot;
  return offset;
}

// The volume and file number of an open file, which name it whatever its path.
bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) noexcept {
  return ::GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

LockFile::LockFile(const std::filesystem::path& file, Use use) : file_(file) {
  // Shares everything: readers of the holder's id, and removing or replacing the file, must not
  // be refused while a listener holds it. A shared lock, all that testing takes, needs only
  // read access.
  const bool hold = use == Use::hold;
  const HANDLE handle =
      ::CreateFileW(file.c_str(), hold ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    hold ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw win32::last_error("open " + path_to_utf8(file));
  handle_.reset(win32::handle_value(handle));
}

bool LockFile::try_lock(unsigned slot) {
  auto offset = slot_offset(slot);
  if (::LockFileEx(win32::handle_of(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &offset)) {
    return true;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return false;
  throw win32::error(code, "lock " + path_to_utf8(file_));
}

void LockFile::unlock(unsigned slot) noexcept {
  auto offset = slot_offset(slot);
  ::UnlockFileEx(win32::handle_of(handle_), 0, 1, 0, &offset);
}

bool LockFile::held_elsewhere(unsigned slot) {
  // Windows has no way to ask; a shared lock fails only where an exclusive one is held.
  auto offset = slot_offset(slot);
  if (::LockFileEx(win32::handle_of(handle_), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &offset)) {
    ::UnlockFileEx(win32::handle_of(handle_), 0, 1, 0, &offset);
    return false;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return true;
  throw win32::error(code, "lock " + path_to_utf8(file_));
}

void LockFile::set_content(std::string_view bytes) {
  const HANDLE handle = win32::handle_of(handle_);
  OVERLAPPED start{};
  DWORD written = 0;
  if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &start) ||
      written != bytes.size()) {
    throw win32::last_error("write " + path_to_utf8(file_));
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(bytes.size());
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    throw win32::last_error("write " + path_to_utf8(file_));
  }
}

bool LockFile::is_named(const std::filesystem::path& file) const noexcept {
  const win32::Handle named(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const auto identity_of = [](HANDLE handle) -> std::optional<Identity> {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity(handle, info)) return std::nullopt;
    return Identity{info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  };
  if (!named) return false;
  if (!identity_) identity_ = identity_of(win32::handle_of(handle_));
  return identity_ && identity_ == identity_of(named.get());
}

}  // namespace platform
