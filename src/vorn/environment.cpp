#include "vorn/environment.hpp"

#include <stdexcept>

#include "handoff/path_equality.hpp"
#include "platform/environment.hpp"
#include "platform/text.hpp"
#include "text/whole_number.hpp"

namespace vorn {
namespace {

std::optional<std::string> variable(const char* name) {
  auto value = platform::environment_variable(name);
  // Empty counts as unset, so an empty ZEMBRA_HOME falls back to the home instead of being refused
  // as relative.
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool switch_on(const char* name) { return platform::environment_variable(name) == "1"; }

// The value of `name` as an absolute path. A relative one is refused, and said why in `problem`.
std::optional<std::filesystem::path> absolute_path(const char* name, std::string& problem) {
  const auto value = variable(name);
  if (!value) return std::nullopt;
  auto path = platform::path_from_utf8(*value);
  if (path.is_absolute()) return path;
  problem = std::string{name} + " must be an absolute path, got '" + *value + "'";
  return std::nullopt;
}

}  // namespace

Environment Environment::from_process() {
  Environment environment;
  std::string home_problem;
  const char* home_variable = "HOME";
  if constexpr (handoff::kNativeFlavor == handoff::PathFlavor::windows) {
    if (variable("USERPROFILE")) home_variable = "USERPROFILE";
  }
  environment.home = absolute_path(home_variable, home_problem);
  if (variable("ZEMBRA_HOME")) {
    environment.plugin_home = absolute_path("ZEMBRA_HOME", environment.plugin_home_problem);
  } else if (environment.home) {
    environment.plugin_home = *environment.home / ".zembra";
  } else {
    environment.plugin_home_problem = home_problem;
  }
  environment.max_message_bytes = variable(kMaxMessageBytes);
  environment.retention_hours = variable(kRetentionHours);
  environment.vorn_id = variable("VORN_ID");
  environment.loop_guard = switch_on(kLoopGuard);
  environment.handoff_child = switch_on(kHandoffChild);
  environment.under_wrapper = switch_on(kUnderWrapper);
  return environment;
}

std::uint64_t numeric_setting(const char* name, const std::optional<std::string>& value,
                              std::uint64_t fallback, bool positive, const char* unit,
                              std::uint64_t maximum) {
  if (!value) return fallback;
  const auto number = text::whole_number<std::uint64_t>(*value);
  // With `positive` set and a maximum of 876000, "0" and "876001" throw while "876000" is
  // returned.
  if (!number || (positive && *number == 0) || *number > maximum) {
    const auto bound = maximum == UINT64_MAX ? "" : " up to " + std::to_string(maximum);
    throw std::runtime_error(std::string{name} + " must be a " + (positive ? "positive" : "whole") +
                             " number of " + unit + bound + ", got '" + *value + "'");
  }
  return *number;
}

}  // namespace vorn
