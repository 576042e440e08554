/*
 * Reads and removes variables of the process environment, treating a name that no variable can
 * have as unset.
 */
#include <cstdlib>
#include <string>

#include "platform/environment.hpp"

namespace platform {

std::optional<std::string> environment_variable(std::string_view name) {
  // The explicit length 2 keeps the NUL in the set; c_str() would cut a name short there.
  if (name.empty() || name.find_first_of(std::string_view{"=\0", 2}) != name.npos) {
    return std::nullopt;
  }
  const char* value = std::getenv(std::string{name}.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string{value};
}

void unset_environment_variable(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view{"=\0", 2}) != name.npos) return;
  ::unsetenv(std::string{name}.c_str());
}

}  // namespace platform
