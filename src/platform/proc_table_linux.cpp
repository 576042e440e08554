/*
 * Reads process facts from /proc as text. The full table walks the numeric directories and parses
 * each stat file, while the list of this process's children joins the children files of its
 * threads and turns to the table only when none of those could be opened. A process can end
 * between being listed and being read, so a file that cannot be opened leads to a skipped entry or
 * a fallback value.
 */
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "posix_support.hpp"
#include "proc_table.hpp"

namespace platform::detail {

namespace {

// The whole of a small file under /proc; none when it cannot be opened. Plain reads: a run asks
// after every test that may have started a process, and a stream costs several times as much.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd =
      posix::retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = posix::retry_interrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    // End of file and a read error both stop here, and the text gathered so far is returned.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Reads "pid (command) state ppid pgrp ..." from `stat`; the command may hold spaces and
// parentheses.
bool read_stat(const std::filesystem::path& stat_file, ProcEntry& process) {
  std::ifstream stat(stat_file);
  std::string line;
  std::getline(stat, line);
  // The last parenthesis ends the command: "7 (a) b) S 1 7" yields state S, parent 1 and group 7.
  // A file that could not be read leaves the line empty and fails here too.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  return static_cast<bool>(fields >> process.state >> process.parent >> process.group);
}

}  // namespace

std::vector<ProcEntry> proc_table() {
  std::vector<ProcEntry> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    ProcEntry process;
    const std::string name = entry.path().filename().string();
    // Names that do not start with a number, such as "self", are not processes.
    if (std::from_chars(name.data(), name.data() + name.size(), process.pid).ec != std::errc{}) {
      continue;
    }
    if (read_stat(entry.path() / "stat", process)) entries.push_back(process);
  }
  return entries;
}

std::vector<std::uint32_t> proc_children_of_self() {
  std::vector<std::uint32_t> children;
  std::error_code error;
  bool listed = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::optional<std::string> list = read_proc_file(task.path().string() + "/children");
    if (!list) continue;
    // An empty list counts as well: it means this thread has no children, not that the kernel
    // lacks the file.
    listed = true;
    const char* at = list->data();
    const char* const end = at + list->size();
    while (at != end) {
      std::uint32_t pid = 0;
      const auto [next, failure] = std::from_chars(at, end, pid);
      if (failure != std::errc{}) {
        ++at;  // the space between two pids
        continue;
      }
      children.push_back(pid);
      at = next;
    }
  }
  if (listed) return children;
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const ProcEntry& process : proc_table()) {
    if (process.parent == self) children.push_back(process.pid);
  }
  return children;
}

char proc_state(std::uint32_t pid) {
  ProcEntry process;
  if (!read_stat("/proc/" + std::to_string(pid) + "/stat", process)) return '?';
  return process.state;
}

std::string proc_command_line(std::uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The kernel ends each argument with a NUL; with the trailing ones gone, "ls\0-l\0" becomes "ls
  // -l".
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

}  // namespace platform::detail
