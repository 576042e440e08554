#pragma once
// The processes of the system as /proc lists them (Linux). Private to the platform layer.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::detail {

/// One process: its id, its parent's, its process group's, and its state letter ('Z': exited,
/// not yet reaped).
struct ProcEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::uint32_t group = 0;
  char state = '?';
};

/// Every process /proc lists now; none where there is no /proc. A process that ends while it is
/// read is left out.
std::vector<ProcEntry> proc_table();

/// The children of this process, from each of its threads' list (/proc/self/task/*/children),
/// cheap enough to read after every test; from the whole table where the kernel keeps no such
/// list.
std::vector<std::uint32_t> proc_children_of_self();

/// The state letter of process `pid` ('Z': exited, not yet reaped); '?' when it cannot be read.
char proc_state(std::uint32_t pid);

/// The command line of process `pid`, its arguments joined by spaces; empty when it cannot be
/// read (the process ended, or it is a zombie).
std::string proc_command_line(std::uint32_t pid);

}  // namespace platform::detail
