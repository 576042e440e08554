#include "win32_support.hpp"

#include <climits>
#include <memory>
#include <stdexcept>

namespace platform::win32 {
namespace {

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  // The runtime knows which Win32 codes mean which portable condition (ERROR_PATH_NOT_FOUND is
  // no_such_file_or_directory, ...), so callers can test `code == std::errc::...` everywhere.
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The system allocates this buffer, and LocalFree must release it. Owning it here covers the
    // early return and a throw from to_utf8; after a failure the pointer is still null and nothing
    // is freed.
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(text, &LocalFree);
    // Cast back to DWORD, a code with the high bit set prints as 2147942405, not as -2147024891.
    if (length == 0) return "error " + std::to_string(static_cast<DWORD>(code));
    std::wstring_view message(text, length);
    // The system ends its texts with a period and a line break; ours go inside a longer line.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.remove_suffix(1);
    }
    return to_utf8(message);
  }
};

// The conversion calls count in int; a longer text would be cut short.
int checked_length(std::size_t length) {
  // The quarter leaves room for growth: one UTF-16 unit gives at most three UTF-8 bytes, so the
  // output size fits an int as well.
  if (length > INT_MAX / 4) throw std::length_error("text too long to convert");
  return static_cast<int>(length);
}

}  // namespace

const std::error_category& error_category() noexcept {
  // Categories compare by address, so every code must refer to this one object.
  static const Win32Category category;
  return category;
}

std::system_error error(DWORD code, const std::string& context) {
  return std::system_error(make_error(code), context);
}

std::system_error last_error(const std::string& context) { return error(GetLastError(), context); }

std::wstring to_wide(std::string_view utf8) {
  // The conversion call rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  const int in = checked_length(utf8.size());
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = checked_length(wide.size());
  std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), in,
                                                                nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, utf8.data(), static_cast<int>(utf8.size()),
                      nullptr, nullptr);
  return utf8;
}

}  // namespace platform::win32

// Null too is none here: a Win32 call that fails returns it or INVALID_HANDLE_VALUE.
bool platform::OwnedHandleTraits::owns(Value value) noexcept {
  return win32::HandleTraits::owns(reinterpret_cast<HANDLE>(value));
}

void platform::OwnedHandleTraits::close(Value value) noexcept {
  win32::HandleTraits::close(reinterpret_cast<HANDLE>(value));
}
