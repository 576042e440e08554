#include <iostream>
#include <iterator>

#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"
#include "vorn/post.hpp"

namespace vorn {

int run_send(const Environment& environment, std::span<const std::string> args) {
  auto options = parse_send(args);
  if (!check_vorn_id(options.id)) return kExitError;
  const ListenerPaths paths(require_plugin_home(environment), options.id);
  std::error_code unreadable;
  if (!std::filesystem::is_directory(paths.dir, unreadable)) {
    std::cerr << "vorn: no vorn named '" << options.id << "' at "
              << platform::path_to_utf8(paths.dir) << "; start one with: vorn poll " << options.id
              << " listen\n";
    return kExitError;
  }
  if (!options.text) {
    options.text.emplace(std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      std::cerr << "vorn: cannot read the message from standard input\n";
      return kExitError;
    }
  }
  std::cout << post_message(paths.inbox, *options.text) << '\n';
  return kExitOk;
}

}  // namespace vorn
