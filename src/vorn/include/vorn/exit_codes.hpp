#pragma once
// The messenger's exit codes. 2 means nothing but a deferred handoff, so a wrapper that
// restarts on 2 never loops on a typo.

namespace vorn {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitHandoffDeferred = 2;
inline constexpr int kExitUsage = 64;

}  // namespace vorn
