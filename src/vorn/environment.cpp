#include "vorn/environment.hpp"

#include "handoff/path_equality.hpp"
#include "platform/environment.hpp"
#include "platform/text.hpp"

namespace vorn {
namespace {

std::optional<std::string> variable(const char* name) {
  auto value = platform::environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool switch_on(const char* name) { return platform::environment_variable(name) == "1"; }

std::optional<std::filesystem::path> home_directory() {
  std::optional<std::string> home;
  if constexpr (handoff::kNativeFlavor == handoff::PathFlavor::windows)
    home = variable("USERPROFILE");
  if (!home) home = variable("HOME");
  if (!home) return std::nullopt;
  return platform::path_from_utf8(*home);
}

}  // namespace

Environment Environment::from_process() {
  Environment environment;
  environment.home = home_directory();
  if (auto plugin_home = variable("ZEMBRA_HOME")) {
    environment.plugin_home = platform::path_from_utf8(*plugin_home);
  } else if (environment.home) {
    environment.plugin_home = *environment.home / ".zembra";
  }
  environment.vorn_id = variable("VORN_ID");
  environment.trampoline_guard = switch_on(kTrampolineGuard);
  environment.handoff_child = switch_on(kHandoffChild);
  environment.under_wrapper = switch_on(kUnderWrapper);
  return environment;
}

}  // namespace vorn
