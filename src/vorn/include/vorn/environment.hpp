#pragma once
// What the messenger takes from its environment.

#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

/// The environment switches, each on when its variable is exactly "1".
inline constexpr const char* kTrampolineGuard = "ZEMBRA_TRAMPOLINE_GUARD";
inline constexpr const char* kHandoffChild = "VORN_HANDOFF_CHILD";
inline constexpr const char* kUnderWrapper = "VORN_UNDER_WRAPPER";

/// The environment as the messenger reads it once at start-up.
struct Environment {
  /// The user's home: HOME (on Windows USERPROFILE, falling back to HOME); absent when unset
  /// or empty.
  std::optional<std::filesystem::path> home;
  /// ZEMBRA_HOME, or ".zembra" under the home; absent when neither can be had.
  std::optional<std::filesystem::path> plugin_home;
  /// VORN_ID, the caller's own vorn id; absent when unset or empty.
  std::optional<std::string> vorn_id;
  bool trampoline_guard = false;
  bool handoff_child = false;
  bool under_wrapper = false;

  /// Reads this process's environment.
  static Environment from_process();
};

}  // namespace vorn
