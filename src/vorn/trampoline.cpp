/*
 * Hands the process over to a pending handoff target with the arguments it was given, and returns
 * to its caller when there is none or the handover fails.
 */
#include "vorn/trampoline.hpp"

#include <iostream>

#include "handoff/path_equality.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "vorn/handoff_target.hpp"
#include "vorn/standard_error.hpp"

namespace vorn {

void run_trampoline(const Environment& environment, const std::vector<std::string>& args) {
  if (environment.loop_guard || environment.handoff_child || !environment.home) return;
  const auto target = pending_handoff_target(*environment.home);
  if (!target) return;
  say_without_waiting("HANDOFF: trampoline -> " + platform::path_to_utf8(*target) + "\n");
  // A replaced process image loses whatever std::cout still buffers.
  std::cout.flush();
  // kLoopGuard in the target's environment keeps it from handing over again in turn.
  const platform::ProcessSpec spec{*target, args, {{kLoopGuard, "1"}}};
  const auto error = platform::hand_over(spec);
  // POSIX replaces the process image; Windows starts the target and waits for it.
  constexpr bool kExec = handoff::kNativeFlavor == handoff::PathFlavor::posix;
  say_without_waiting(
      std::string{kExec ? "trampoline exec failed: " : "trampoline spawn failed: "} +
      error.message() + "\n");
}

}  // namespace vorn
