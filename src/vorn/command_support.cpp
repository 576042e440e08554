#include "vorn/command_support.hpp"

#include <stdexcept>

#include "vorn/standard_error.hpp"
#include "vorn/vorn_id.hpp"

namespace vorn {

bool check_vorn_id(std::string_view id) {
  if (is_valid_vorn_id(id)) return true;
  say("vorn: invalid vorn id '" + std::string{id} +
      "': use 1 to 64 characters of A-Z a-z 0-9 . _ - not starting or ending with '.', "
      "and no device name such as CON, NUL, COM1 or LPT1\n");
  return false;
}

const std::filesystem::path& require_plugin_home(const Environment& environment) {
  if (!environment.plugin_home) {
    // A recorded problem quotes the refused value, such as a relative ZEMBRA_HOME, so it goes
    // before the general advice.
    if (!environment.plugin_home_problem.empty()) {
      throw std::runtime_error(environment.plugin_home_problem);
    }
    throw std::runtime_error("cannot find the plugin home: set ZEMBRA_HOME or HOME");
  }
  return *environment.plugin_home;
}

}  // namespace vorn
