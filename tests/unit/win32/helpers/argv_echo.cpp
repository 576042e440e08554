// Child for the Windows process tests. Prints one JSON object on standard output:
//   "split": its command line as CommandLineToArgvW splits it (UTF-8, program name first),
//   "main":  the argv the C runtime handed to main,
//   "env":   the value of each variable named in ECHO_ENV (comma-separated), or null.
// Writes its output untranslated when ECHO_BINARY is set, nothing when ECHO_QUIET is set. Then
// exits with the code in ECHO_EXIT, or 0.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/command_line.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  if (std::getenv("ECHO_BINARY")) platform::use_binary_standard_streams();
  nlohmann::json report;
  report["split"] = platform::command_line_arguments();
  report["main"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) report["main"].push_back(argv[i]);
  report["env"] = nlohmann::json::object();
  if (const char* names = std::getenv("ECHO_ENV")) {
    std::string_view rest = names;
    while (!rest.empty()) {
      const std::string name(rest.substr(0, rest.find(',')));
      rest.remove_prefix(std::min(rest.size(), name.size() + 1));
      const char* value = std::getenv(name.c_str());
      report["env"][name] = value ? nlohmann::json(value) : nlohmann::json();
    }
  }
  // main's argv comes in the ANSI code page, so non-ASCII text may not be UTF-8 there.
  if (!std::getenv("ECHO_QUIET"))
    std::cout << report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  const char* exit_code = std::getenv("ECHO_EXIT");
  return exit_code ? static_cast<int>(std::strtoul(exit_code, nullptr, 10)) : 0;
}
