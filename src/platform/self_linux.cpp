/*
 * Tells a process its id, its executable's path and how many counted forks lie between it and the
 * process that began counting.
 */
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

#include "platform/self.hpp"

namespace platform {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

namespace {

// Written by the copy's one thread, before anything else runs in it.
std::atomic<unsigned> generation{0};

extern "C" void count_copy() { generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

unsigned fork_generation() noexcept {
  // The static registers the handler once, on the first call; forks made before that call are not
  // counted.
  static const bool counting = ::pthread_atfork(nullptr, nullptr, count_copy) == 0;
  (void)counting;
  return generation.load(std::memory_order_relaxed);
}

std::filesystem::path current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "read /proc/self/exe");
  return path;
}

}  // namespace platform
