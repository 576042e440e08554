/*
 * Renders a leftover process as text, dropping the comma when its command is empty.
 */
#include "platform/left_processes.hpp"

#include <string>

namespace platform {

std::string describe(const LeftProcess& process) {
  std::string text = "pid " + std::to_string(process.pid);
  if (!process.command.empty()) text += ", " + process.command;
  return text;
}

}  // namespace platform
