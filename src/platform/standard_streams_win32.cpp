#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/standard_streams.hpp"
#include "win32_support.hpp"

namespace platform {

// std::cin, std::cout and std::cerr write through these C streams, so they follow too.
void use_binary_standard_streams() noexcept {
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

std::size_t read_standard_input(char* buffer, std::size_t size) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    throw win32::error(ERROR_INVALID_HANDLE, "read standard input");
  }
  DWORD got = 0;
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (::ReadFile(input, buffer, chunk, &got, nullptr)) return got;
  const DWORD code = ::GetLastError();
  // A pipe whose writer closed its end is how a pipe ends on Windows.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  throw win32::error(code, "read standard input");
}

std::error_code write_standard_output(std::string_view bytes, const std::function<bool()>& stop) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    if (stop && stop()) return std::make_error_code(std::errc::operation_canceled);
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64 * 1024));
    if (!::WriteFile(out, bytes.data(), piece, &written, nullptr)) {
      return win32::make_error(::GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace platform
