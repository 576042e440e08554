#pragma once
// The start-up handoff: a newer installed copy of the messenger runs the command instead.

#include <string>
#include <vector>

#include "vorn/environment.hpp"

namespace vorn {

/// Unless the loop guard or the handoff-child switch is on, hands this process over to
/// the pending handoff target with the same arguments and ZEMBRA_TRAMPOLINE_GUARD=1 added,
/// after saying "HANDOFF: trampoline -> {target}" on stderr. Returns when there is nothing to
/// hand over to, or when the handover failed (said on stderr as "trampoline exec failed: ..."
/// or, on Windows, "trampoline spawn failed: ..."); the caller then runs the command itself.
/// On Windows a successful handover ends the process with the target's exit code.
void run_trampoline(const Environment& environment, const std::vector<std::string>& args);

}  // namespace vorn
