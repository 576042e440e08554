#pragma once
// The CPU quota of a cgroup (version 2) as a number of processors, apart from the files it is
// read from so that the reading can be tested.

#include <optional>
#include <string_view>

namespace platform::detail {

/// The processors a `cpu.max` text ("QUOTA PERIOD" or "max PERIOD") allows, rounded up;
/// nothing when it sets no limit or cannot be read.
std::optional<unsigned> processors_of_cpu_max(std::string_view cpu_max);

/// The cgroup path of a `/proc/self/cgroup` text: its version 2 line ("0::/path").
std::optional<std::string_view> unified_cgroup_of(std::string_view proc_self_cgroup);

}  // namespace platform::detail
