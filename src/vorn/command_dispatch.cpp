#include <iostream>

#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"

namespace vorn {

int run_command(const Environment& environment, const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing command");
  const std::string& command = args.front();
  const auto rest = std::span(args).subspan(1);
  if (command == "--help" || command == "-h" || command == "help") {
    expect_no_arguments(command, rest);
    std::cout << help_text();
    return kExitOk;
  }
  if (command == "--version") {
    expect_no_arguments(command, rest);
    std::cout << "vorn " << kVersion << '\n';
    return kExitOk;
  }
  if (command == "poll") return run_poll(environment, args);
  if (command == "send") return run_send(environment, rest);
  if (command == "list") return run_list(environment, rest);
  if (command == "whoami") return run_whoami(environment, rest);
  throw UsageError("unknown command '" + command + "'");
}

}  // namespace vorn
