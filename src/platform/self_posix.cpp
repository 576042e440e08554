#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/self.hpp"

namespace platform {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t pid) noexcept {
  // kill() reads 0 as "our process group" and negative ids as groups: neither is one process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::filesystem::path current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "read /proc/self/exe");
  return path;
}

}  // namespace platform
