#include <cstdint>
#include <string>
#include <vector>

#include "platform/left_processes.hpp"

namespace platform {

// What the tests leave running is in the job of the children that adopt_orphans made
// (process_win32.cpp), which ends it with this process.
std::vector<LeftProcess> end_left_processes() { return {}; }

std::string process_command_line(std::uint32_t) { return {}; }

}  // namespace platform
