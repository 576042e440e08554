#include "platform/self.hpp"
#include "win32_support.hpp"

namespace platform {

std::uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

unsigned fork_generation() noexcept { return 0; }

std::filesystem::path current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw win32::last_error("get executable path");
    // A result that fills the buffer may have been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
