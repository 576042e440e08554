#pragma once
// Times as the messenger writes them.

#include <chrono>
#include <string>

namespace vorn {

/// UTC time in the form "2026-04-19T00:00:00Z" (whole seconds).
std::string utc_timestamp(std::chrono::system_clock::time_point when);

}  // namespace vorn
