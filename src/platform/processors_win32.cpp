/*
 * Counts the processors in this process's affinity mask, or those of the hardware if the mask is
 * unavailable or zero, never returning 0.
 */
#include <algorithm>
#include <bit>
#include <thread>

#include "platform/processors.hpp"
#include "win32_support.hpp"

namespace platform {

unsigned usable_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(process_mask));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace platform
