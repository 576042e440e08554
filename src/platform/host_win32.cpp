/*
 * Fetches the machine's name as UTF-16 and converts it to UTF-8.
 */
#include <string>

#include "platform/host.hpp"
#include "win32_support.hpp"

namespace platform {

std::string host_name() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  // On success `size` no longer counts the terminator: 5 for "build".
  return win32::to_utf8(std::wstring_view(name, size));
}

}  // namespace platform
