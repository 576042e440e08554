/*
 * Recovers the process's own arguments from /proc, without needing main's argc and argv, by
 * cutting the NUL-separated bytes into strings.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "posix_support.hpp"

namespace platform {

std::vector<std::string> command_line_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) throw posix::last_error("read /proc/self/cmdline");
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Each argument ends with a NUL, so empty arguments survive as empty strings.
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\0', start);
    // A last piece without its NUL still counts as an argument: "a", NUL, "b" gives "a" and "b".
    if (end == std::string::npos) {
      args.push_back(bytes.substr(start));
      break;
    }
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace platform
