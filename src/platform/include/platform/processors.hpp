#pragma once
// How many processors this process may use.

namespace platform {

/// The processors this process may run on, as `nproc` counts them: those of its CPU affinity,
/// fewer where its cgroup's CPU quota allows less (Linux); at least 1.
unsigned usable_processors();

}  // namespace platform
