#include <cstdint>
#include <string>
#include <vector>

#include "platform/left_processes.hpp"

namespace platform {

// The job the run puts this process in holds what its tests start, and ends with the run.
void adopt_orphans() noexcept {}

std::vector<LeftProcess> end_left_processes() { return {}; }

std::string process_command_line(std::uint32_t) { return {}; }

}  // namespace platform
