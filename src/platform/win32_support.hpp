#pragma once
// What the Windows bodies of the platform facilities share: owned handles, Win32 errors as
// std::system_error with the system's message, and UTF-8 <-> UTF-16 at the Win32 boundary.
// Private to the platform layer; include only from *_win32.cpp files.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/owned_handle.hpp"
#include "platform/unique_handle.hpp"

namespace platform::win32 {

/// The HANDLE that `handle` owns.
inline HANDLE handle_of(const OwnedHandle& handle) noexcept {
  return reinterpret_cast<HANDLE>(handle.get());
}

/// `handle` as an OwnedHandle takes it.
inline std::intptr_t handle_value(HANDLE handle) noexcept {
  return reinterpret_cast<std::intptr_t>(handle);
}

/// A kernel handle as UniqueHandle owns it: null and INVALID_HANDLE_VALUE both mean none, since
/// Win32 calls return one or the other when they fail; closed with CloseHandle, its error ignored.
struct HandleTraits {
  using Value = HANDLE;
  static constexpr Value kNone = nullptr;
  static bool owns(Value handle) noexcept {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  static void close(Value handle) noexcept { ::CloseHandle(handle); }
};

/// Owns one kernel handle and closes it when destroyed. Not copyable, movable.
using Handle = UniqueHandle<HandleTraits>;

/// The category of Win32 error codes (GetLastError values); message() is the system's text
/// from FormatMessageW, as UTF-8 without the trailing period and line break. A code compares
/// equal to the portable condition the runtime maps it to (`code == std::errc::...`).
const std::error_category& error_category() noexcept;

/// `code` in error_category().
inline std::error_code make_error(DWORD code) noexcept {
  return {static_cast<int>(code), error_category()};
}

/// std::system_error for `code`, its what() "{context}: {system message}". The context is a
/// short lower-case step, e.g. "spawn C:\dir\vorn.exe".
std::system_error error(DWORD code, const std::string& context);

/// error() for GetLastError(); read it before any other call can overwrite it.
std::system_error last_error(const std::string& context);

/// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);

/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace platform::win32
