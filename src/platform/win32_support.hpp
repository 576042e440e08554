#pragma once
// What the Windows bodies of the platform facilities share: owned handles, Win32 errors as
// std::system_error with the system's message, and UTF-8 <-> UTF-16 at the Win32 boundary.
// Private to the platform layer; include only from *_win32.cpp files.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/owned_handle.hpp"

namespace platform::win32 {

/// The HANDLE that `handle` owns.
inline HANDLE handle_of(const OwnedHandle& handle) noexcept {
  return reinterpret_cast<HANDLE>(handle.get());
}

/// `handle` as an OwnedHandle takes it.
inline std::intptr_t handle_value(HANDLE handle) noexcept {
  return reinterpret_cast<std::intptr_t>(handle);
}

/// Owns one kernel handle and closes it when destroyed. Null and INVALID_HANDLE_VALUE both
/// mean "none". Not copyable, movable.
class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  /// Gives up ownership without closing.
  HANDLE release() noexcept {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  /// Closes the owned handle, if any, and takes `handle` instead.
  void reset(HANDLE handle = nullptr) noexcept;

 private:
  HANDLE handle_ = nullptr;
};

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
