// vorn: carries messages between listeners through on-disk inboxes, and hands over to a newer
// installed copy of itself when the host application has installed one.

#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/standard_streams.hpp"
#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/environment.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/trampoline.hpp"

namespace {

// The arguments after the program, as UTF-8 (Windows hands main() a lossy code-page form).
std::vector<std::string> arguments(int argc, char** argv) {
  try {
    auto all = platform::command_line_arguments();
    if (!all.empty()) {
      all.erase(all.begin());
      return all;
    }
  } catch (const std::system_error&) {
    // The system could not say; main()'s own arguments are the next best.
  }
  return {argv + 1, argv + argc};
}

}  // namespace

int main(int argc, char** argv) {
  // Poll output is counted in bytes; Windows would otherwise add a "\r" before each "\n".
  platform::use_binary_standard_streams();
  const auto args = arguments(argc, argv);
  try {
    const auto environment = vorn::Environment::from_process();
    vorn::run_trampoline(environment, args);
    return vorn::run_command(environment, args);
  } catch (const vorn::UsageError& error) {
    std::cerr << "vorn: " << error.what() << "\nTry 'vorn --help'.\n";
    return vorn::kExitUsage;
  } catch (const std::exception& error) {
    std::cerr << "vorn: " << error.what() << '\n';
    return vorn::kExitError;
  }
}
