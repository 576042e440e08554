/*
 * Reads and removes process environment variables through the wide-character calls, converting
 * from and to UTF-8 at the edges.
 */
#include <string>

#include "platform/environment.hpp"
#include "win32_support.hpp"

namespace platform {

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view{"=\0", 2}) != name.npos) {
    return std::nullopt;
  }
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first because an error left by an earlier call could otherwise make an empty value
    // look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 means unset or empty; only the error tells them apart.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string{};
    }
    // On success the length leaves out the NUL: 63 characters fit the first 64, while 64 report 65
    // and take another round.
    if (length < value.size()) {
      value.resize(length);
      return win32::to_utf8(value);
    }
    value.resize(length);  // too small: `length` counts the terminating NUL too
  }
}

void unset_environment_variable(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view{"=\0", 2}) != name.npos) return;
  SetEnvironmentVariableW(win32::to_wide(name).c_str(), nullptr);
}

}  // namespace platform
