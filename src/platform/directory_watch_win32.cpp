#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/directory_watch.hpp"
#include "win32_support.hpp"

namespace platform {

namespace {

// The file system's identity of an open file or directory: volume and index.
struct Identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Opens `dir` to read what it is, sharing everything so that nobody is held up.
win32::Handle open_directory(const std::filesystem::path& dir, DWORD access, DWORD flags) {
  return win32::Handle(
      ::CreateFileW(dir.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

}  // namespace

struct DirectoryWatch::State {
  std::filesystem::path path;
  std::optional<Identity> identity;
  win32::Handle dir;
  win32::Handle event;
  OVERLAPPED overlapped{};
  // DWORD-aligned, as ReadDirectoryChangesW requires; 64 KiB is its limit over a network.
  alignas(DWORD) char buffer[64 * 1024];

  // Windows keeps no note of a watched directory moved away or removed: whether the one under
  // its name is still the one watched is asked at every wait.
  bool still_there() const {
    const auto now = open_directory(path, 0, 0);
    return now && identity_of(now.get()) == identity;
  }

  // Asks for the next batch; false when the system refuses.
  bool arm() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    return ::ReadDirectoryChangesW(dir.get(), buffer, sizeof buffer, FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                       FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE,
                                   nullptr, &overlapped, nullptr) != 0;
  }
};

std::unique_ptr<DirectoryWatch> DirectoryWatch::open(const std::filesystem::path& dir,
                                                     std::error_code& why) {
  auto state = std::make_unique<State>();
  state->path = dir;
  const auto failed = [&why] {
    why = win32::make_error(::GetLastError());
    return nullptr;
  };
  state->dir = open_directory(dir, FILE_LIST_DIRECTORY, FILE_FLAG_OVERLAPPED);
  if (!state->dir) return failed();
  state->identity = identity_of(state->dir.get());
  if (!state->identity) return failed();
  state->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->event || !state->arm()) return failed();
  return std::unique_ptr<DirectoryWatch>(new DirectoryWatch(std::move(state)));
}

DirectoryWatch::DirectoryWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

DirectoryWatch::~DirectoryWatch() {
  // The system writes into the buffer until the request is cancelled and done.
  DWORD ignored = 0;
  if (::CancelIoEx(state_->dir.get(), &state_->overlapped)) {
    ::GetOverlappedResult(state_->dir.get(), &state_->overlapped, &ignored, TRUE);
  }
}

DirectoryChanges DirectoryWatch::wait(std::chrono::milliseconds timeout) {
  DirectoryChanges changes;
  const auto wait_ms =
      static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
  const bool woken = ::WaitForSingleObject(state_->event.get(), wait_ms) == WAIT_OBJECT_0;
  changes.gone = !state_->still_there();
  if (!woken) return changes;
  DWORD got = 0;
  const bool done = ::GetOverlappedResult(state_->dir.get(), &state_->overlapped, &got, FALSE);
  // Nothing written means the system's own buffer overflowed.
  if (!done || got == 0) changes.overflow = true;
  for (DWORD at = 0; done && at < got;) {
    FILE_NOTIFY_INFORMATION info;
    std::memcpy(&info, state_->buffer + at, offsetof(FILE_NOTIFY_INFORMATION, FileName));
    if (info.Action == FILE_ACTION_ADDED || info.Action == FILE_ACTION_RENAMED_NEW_NAME ||
        info.Action == FILE_ACTION_MODIFIED) {
      std::wstring name(info.FileNameLength / sizeof(WCHAR), L'\0');
      std::memcpy(name.data(), state_->buffer + at + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                  info.FileNameLength);
      changes.names.push_back(win32::to_utf8(name));
    }
    if (info.NextEntryOffset == 0) break;
    at += info.NextEntryOffset;
  }
  ::ResetEvent(state_->event.get());
  if (!state_->arm()) changes.overflow = true;
  return changes;
}

}  // namespace platform
