/*
 * Builds a text from the process id and a 64-bit random number; each thread seeds its own
 * generator once, so calls need no lock.
 */
#include "vorn/unique_token.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/self.hpp"

namespace vorn {

std::string unique_token() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  char text[40];
  std::snprintf(text, sizeof text, "%u-%016llx",
                static_cast<unsigned>(platform::current_process_id()),
                static_cast<unsigned long long>(generator()));
  return text;
}

}  // namespace vorn
