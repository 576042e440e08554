// The child program the process tests start. The first argument picks what it does:
//   echo ARGS...      each argument to stdout, each followed by a NUL byte
//   env NAME          "{count}:{value}" for NAME, count = entries named NAME in the environment
//   exit N            exits with N
//   flood N           N pattern bytes to stdout and to stderr, both at once
//   invalid-utf8      bytes that are not UTF-8 to stdout and stderr
//   stdin             reads stdin to its end and prints how many bytes came
//   fds               its open descriptors, ascending, separated by spaces
//   signal N          sends itself signal N
//   pid               its process id
//   self              the path platform::current_executable gives
//   hand-over NAME V  hands itself over to "env NAME" with NAME=V set on top

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_protocol.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) std::exit(70);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void flood(int fd, std::size_t count) {
  std::string block(64 * 1024, '\0');
  for (std::size_t done = 0; done < count;) {
    const std::size_t size = std::min(block.size(), count - done);
    for (std::size_t i = 0; i < size; ++i) block[i] = child_protocol::flood_byte(done + i, fd);
    write_all(fd, std::string_view(block.data(), size));
    done += size;
  }
}

std::string env_report(std::string_view name) {
  int count = 0;
  std::string value;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
      ++count;
      value = text.substr(name.size() + 1);
    }
  }
  return std::to_string(count) + ":" + value;
}

std::string open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) std::exit(71);
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string list;
  for (int fd : fds) list += (list.empty() ? "" : " ") + std::to_string(fd);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "echo") {
    for (std::size_t i = 1; i < args.size(); ++i) write_all(1, args[i] + '\0');
  } else if (mode == "env" && args.size() == 2) {
    write_all(1, env_report(args[1]));
  } else if (mode == "exit" && args.size() == 2) {
    return std::atoi(args[1].c_str());
  } else if (mode == "flood" && args.size() == 2) {
    const std::size_t count = std::stoull(args[1]);
    std::thread errors(flood, 2, count);
    flood(1, count);
    errors.join();
  } else if (mode == "invalid-utf8") {
    write_all(1, "out\xFF\xE2\x82");
    write_all(2, "err\xC0\xAF");
  } else if (mode == "stdin") {
    std::size_t total = 0;
    char buffer[4096];
    for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) != 0;) {
      if (got < 0) return 72;
      total += static_cast<std::size_t>(got);
    }
    write_all(1, std::to_string(total));
  } else if (mode == "fds") {
    write_all(1, open_descriptors());
  } else if (mode == "signal" && args.size() == 2) {
    ::kill(::getpid(), std::atoi(args[1].c_str()));
    return 73;  // the signal was blocked or ignored
  } else if (mode == "pid") {
    write_all(1, std::to_string(::getpid()));
  } else if (mode == "self") {
    write_all(1, platform::current_executable().native());
  } else if (mode == "hand-over" && args.size() == 3) {
    const platform::ProcessSpec next{
        platform::current_executable(), {"env", args[1]}, {{args[1], args[2]}}};
    write_all(2, platform::hand_over(next).message());
    return 74;
  } else {
    write_all(2, "unknown mode: " + mode);
    return 64;
  }
  return 0;
}
