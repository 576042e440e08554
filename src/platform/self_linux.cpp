/*
 * Answers who the running process is: its id from getpid, its executable's path from the
 * /proc/self/exe link, with no state kept.
 */
#include <unistd.h>

#include <system_error>

#include "platform/self.hpp"

namespace platform {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::filesystem::path current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "read /proc/self/exe");
  return path;
}

}  // namespace platform
