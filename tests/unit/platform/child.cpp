// The child program the process tests start. The first argument picks what it does:
//   echo ARGS...      each argument to stdout, each followed by a NUL byte
//   env NAME          "{count}:{value}" for NAME, count = entries named NAME in the environment
//   getenv NAME       platform::environment_variable(NAME) in brackets, or "unset"
//   exit N            exits with N
//   flood N           N pattern bytes to stdout and to stderr, both at once
//   invalid-utf8      bytes that are not UTF-8 to stdout and stderr
//   stdin             reads stdin to its end and prints how many bytes came
//   fds               its open descriptors, ascending, separated by spaces (POSIX only)
//   signal N          raises signal N
//   pid               its process id
//   self              the path platform::current_executable gives, as UTF-8
//   hand-over NAME V  writes "before:" through stdio's buffer, then hands itself over to
//                     "env NAME" with NAME=V set on top
//   sleep MS [FILE]   sleeps MS milliseconds, then writes "woke" (and creates FILE)
//   linger MS [error] starts "sleep MS" on its own output without waiting for it, writes
//                     "{its pid} {the sleeper's pid}\n" and exits; with "error", the sleeper
//                     closes its output at once and writes "woke" to its error instead
//   interrupt DIR     runs "sleep 20000 DIR/woke" through run_captured and ends it with
//                     end_all_children; writes how that run and a later one ended, and
//                     "woke" if the sleeper did
//   stoppable N       N flood bytes to stdout through write_standard_output, never stopped
//   stalled MS        leads its stdout into a pipe nobody reads, writes more than it holds
//                     through write_standard_output and raises SIGINT on another thread after
//                     MS milliseconds; writes how the write ended ("canceled") to the stdout
//                     it had, or "still blocked" and exits 76 when it had not 10 s later

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "child_protocol.hpp"
#include "platform/children.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/inherited_process.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/standard_streams.hpp"
#include "platform/stream_redirect.hpp"
#include "platform/text.hpp"

#ifdef _WIN32
#include <stdlib.h>  // _environ
#include <windows.h>
#else
#include <dirent.h>
#include <spawn.h>
extern char** environ;
#endif

namespace {

void write_all(std::FILE* stream, std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) std::exit(70);
}

void flood(std::FILE* stream, int stream_number, std::size_t count) {
  std::string block(64 * 1024, '\0');
  for (std::size_t done = 0; done < count;) {
    const std::size_t size = std::min(block.size(), count - done);
    for (std::size_t i = 0; i < size; ++i) {
      block[i] = child_protocol::flood_byte(done + i, stream_number);
    }
    write_all(stream, std::string_view(block.data(), size));
    done += size;
  }
}

#ifdef _WIN32
// The C runtime's copy, in the ANSI code page: enough for the ASCII values the tests set.
char** environment_entries() { return _environ; }

// Windows matches variable names without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
#else
char** environment_entries() { return environ; }

bool same_name(std::string_view a, std::string_view b) { return a == b; }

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
#endif

std::string env_report(std::string_view name) {
  int count = 0;
  std::string value;
  for (char** entry = environment_entries(); *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=', 1);  // Windows keeps hidden "=C:=..." entries
    if (equals != text.npos && same_name(text.substr(0, equals), name)) {
      ++count;
      value = text.substr(equals + 1);
    }
  }
  return std::to_string(count) + ":" + value;
}

// Starts this program as "MODE MS" ("sleep" or "sleep_on_error") on our standard streams,
// without waiting; returns its pid.
std::uint32_t start_sleeper(const std::string& ms, const std::string& mode) {
#ifdef _WIN32
  const std::wstring program = platform::current_executable().wstring();
  std::wstring line = L"\"" + program + L"\" " + std::wstring(mode.begin(), mode.end()) + L" " +
                      std::wstring(ms.begin(), ms.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    std::exit(75);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
#else
  const std::string program = platform::current_executable().string();
  const char* argv[] = {program.c_str(), mode.c_str(), ms.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ)) {
    std::exit(75);
  }
  return static_cast<std::uint32_t>(pid);
#endif
}

// How run_captured ended: "exit N", or the error's condition.
std::string run_outcome(const platform::ProcessSpec& spec) {
  try {
    const auto result = platform::run_captured(spec);
    return "exit " + std::to_string(result.exit_code.value_or(-1));
  } catch (const std::system_error& error) {
    return error.code() == std::errc::operation_canceled ? "canceled" : error.what();
  }
}

// The outcome of write_standard_output: "written", "canceled" or the error.
std::string write_outcome(std::error_code error) {
  if (!error) return "written";
  return error == std::errc::operation_canceled ? "canceled" : error.message();
}

std::string stoppable_flood(std::size_t count) {
  return write_outcome(
      platform::write_standard_output(child_protocol::flood_bytes(count, 1), [] { return false; }));
}

// A reader that stopped reading, as a listener meets it, and a stop that a handler raises on a
// thread of its own, as a console event does on Windows.
void stalled_output(int stop_after_ms) {
  platform::StreamRedirect unread(platform::StandardStreamId::output);
  platform::catch_interrupts();
  std::thread([stop_after_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
    std::raise(SIGINT);
  }).detach();
  // Bounds the test on a write that no stop can end.
  std::thread([&unread] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    unread.write_original("still blocked");
    std::_Exit(76);
  }).detach();
  const std::string more_than_a_pipe_holds(16 << 20, 'x');
  const auto outcome = write_outcome(
      platform::write_standard_output(more_than_a_pipe_holds, platform::interrupt_requested));
  unread.write_original(outcome);
}

std::size_t stdin_size() {
  std::size_t total = 0;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin)) total += got;
  if (std::ferror(stdin)) std::exit(72);
  return total;
}

}  // namespace

int main() {
  // Byte counts and patterns must come through as written.
  platform::use_binary_standard_streams();
  // Windows hands main() its arguments in the ANSI code page; these are UTF-8.
  std::vector<std::string> args = platform::command_line_arguments();
  if (!args.empty()) args.erase(args.begin());
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "echo") {
    for (std::size_t i = 1; i < args.size(); ++i) write_all(stdout, args[i] + '\0');
  } else if (mode == "env" && args.size() == 2) {
    write_all(stdout, env_report(args[1]));
  } else if (mode == "getenv" && args.size() == 2) {
    const auto value = platform::environment_variable(args[1]);
    write_all(stdout, value ? "[" + *value + "]" : "unset");
  } else if (mode == "exit" && args.size() == 2) {
    return std::atoi(args[1].c_str());
  } else if (mode == "flood" && args.size() == 2) {
    const std::size_t count = std::stoull(args[1]);
    std::thread errors(flood, stderr, 2, count);
    flood(stdout, 1, count);
    errors.join();
  } else if (mode == "invalid-utf8") {
    write_all(stdout, "out\xFF\xE2\x82");
    write_all(stderr, "err\xC0\xAF");
  } else if (mode == "stdin") {
    write_all(stdout, std::to_string(stdin_size()));
#ifndef _WIN32
  } else if (mode == "fds") {
    write_all(stdout, open_descriptors());
#endif
  } else if (mode == "signal" && args.size() == 2) {
    std::raise(std::atoi(args[1].c_str()));
    return 73;  // the signal was blocked or ignored
  } else if (mode == "pid") {
    write_all(stdout, std::to_string(platform::current_process_id()));
  } else if (mode == "self") {
    write_all(stdout, platform::path_to_utf8(platform::current_executable()));
  } else if (mode == "hand-over" && args.size() == 3) {
    const platform::ProcessSpec next{
        platform::current_executable(), {"env", args[1]}, {{args[1], args[2]}}};
    write_all(stdout, "before:");
    write_all(stderr, platform::hand_over(next).message());
    return 74;
  } else if (mode == "sleep" && (args.size() == 2 || args.size() == 3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
    write_all(stdout, "woke");
    if (args.size() == 3) platform::replace_file(platform::path_from_utf8(args[2]), "");
  } else if (mode == "sleep_on_error" && args.size() == 2) {
    std::fclose(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
    write_all(stderr, "woke");
  } else if (mode == "linger" && (args.size() == 2 || (args.size() == 3 && args[2] == "error"))) {
    const std::uint32_t sleeper =
        start_sleeper(args[1], args.size() == 3 ? "sleep_on_error" : "sleep");
    write_all(stdout, std::to_string(platform::current_process_id()) + " " +
                          std::to_string(sleeper) + "\n");
  } else if (mode == "interrupt" && args.size() == 2) {
    const auto woke = platform::path_from_utf8(args[1]) / "woke";
    const platform::ProcessSpec sleeper{
        platform::current_executable(), {"sleep", "20000", platform::path_to_utf8(woke)}, {}};
    std::thread interrupter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      platform::end_all_children();
    });
    const std::string during = run_outcome(sleeper);
    interrupter.join();
    write_all(stdout, during + ", then " + run_outcome(sleeper));
    if (std::filesystem::exists(woke)) write_all(stdout, ", woke");
  } else if (mode == "stoppable" && args.size() == 2) {
    const auto outcome = stoppable_flood(std::stoull(args[1]));
    if (outcome != "written") {
      write_all(stderr, outcome);
      return 77;
    }
  } else if (mode == "stalled" && args.size() == 2) {
    stalled_output(std::stoi(args[1]));
  } else {
    write_all(stderr, "unknown mode: " + mode);
    return 64;
  }
  return 0;
}
