/*
 * Has Windows split the process's command line and returns the pieces as UTF-8.
 */
#include "win32_support.hpp"
// shellapi.h builds on the types windows.h declares.
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.hpp"

namespace platform {

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) throw win32::last_error("split command line");
  // The pointers and the strings share one block, so a single LocalFree releases both, also when a
  // conversion below throws.
  const std::unique_ptr<wchar_t*, decltype(&LocalFree)> owner(argv, &LocalFree);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8(argv[i]));
  return args;
}

}  // namespace platform
