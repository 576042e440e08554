#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/directory_watch.hpp"
#include "win32_support.hpp"

namespace platform {

struct DirectoryWatch::State {
  win32::Handle dir;
  win32::Handle event;
  OVERLAPPED overlapped{};
  // DWORD-aligned, as ReadDirectoryChangesW requires; 64 KiB is its limit over a network.
  alignas(DWORD) char buffer[64 * 1024];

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

std::unique_ptr<DirectoryWatch> DirectoryWatch::open(const std::filesystem::path& dir) {
  auto state = std::make_unique<State>();
  state->dir.reset(::CreateFileW(
      dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  state->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->dir || !state->event || !state->arm()) return nullptr;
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
  if (::WaitForSingleObject(state_->event.get(), wait_ms) != WAIT_OBJECT_0) return changes;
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
