// Six tests, of which c_misbehaves does what HARNESS_MISBEHAVE says (crash, exit, hang, ...) and
// the rest pass: the run around it must still report every test. With HARNESS_MISBEHAVE_ROLE set
// to "sleeper", the executable is instead the child that leave_child starts.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"

namespace {

using namespace std::chrono_literals;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

[[noreturn]] void sleep_forever() {
  for (;;) std::this_thread::sleep_for(1h);
}

void dereference_null() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

// Deep enough to overflow any stack; the volatile depth keeps the compiler from seeing the end.
volatile unsigned long long recursion_limit = ~0ULL;

unsigned long long recurse(unsigned long long depth) {
  volatile char frame[1024] = {};
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth >= recursion_limit) return frame[0];
  return recurse(depth + 1) + frame[depth % sizeof frame];
}

// Starts a child that sleeps far longer than the test runs, on a thread the test leaves behind.
void leave_child() {
  std::thread([] {
    try {
      platform::run_captured(
          {platform::current_executable(), {}, {{"HARNESS_MISBEHAVE_ROLE", "sleeper"}}});
    } catch (...) {
      // Ended with the run: nothing left to do.
    }
  }).detach();
  std::this_thread::sleep_for(200ms);
}

// Waits for a child that sleeps far longer than the test may run: an interrupted run must end
// the child too.
void wait_on_child() {
  platform::run_captured(
      {platform::current_executable(), {}, {{"HARNESS_MISBEHAVE_ROLE", "sleeper"}}});
  harness::fail("the sleeping child was not ended");
}

// Fails the first time and passes after that: the file HARNESS_MISBEHAVE_COUNTER names keeps
// count across the processes of a run that tries a test again.
void fail_once() {
  const std::string counter = variable("HARNESS_MISBEHAVE_COUNTER");
  if (counter.empty()) harness::fail("fail_once needs HARNESS_MISBEHAVE_COUNTER");
  std::ifstream in(counter);
  unsigned runs = 0;
  in >> runs;
  in.close();
  std::ofstream(counter) << runs + 1;
  if (runs == 0) harness::fail("failed on the first attempt");
}

// Starts, through the shell, a process that outlives the test and keeps its standard output
// and error open; with `own_session`, in a session of its own, out of the test's process group.
void leave_background_process(bool own_session) {
#ifdef _WIN32
  (void)own_session;
  harness::fail("POSIX shell only");
#else
  const int status = std::system(own_session ? "setsid sleep 600 &" : "sleep 600 &");
  if (status != 0) harness::fail("could not start the background process");
#endif
}

// Writes what a program that the test starts through std::system and through popen inherits
// (its open descriptors, as /proc lists them) to system.txt and popen.txt in the directory
// HARNESS_MISBEHAVE_DIRECTORY names.
void list_inherited_descriptors() {
#ifdef _WIN32
  harness::fail("Linux only");
#else
  const std::string directory = variable("HARNESS_MISBEHAVE_DIRECTORY");
  const std::string listing = "ls -l /proc/self/fd/";
  if (std::system((listing + " >'" + directory + "/system.txt'").c_str()) != 0) {
    harness::fail("std::system did not run ls");
  }
  FILE* pipe = ::popen(listing.c_str(), "r");
  if (pipe == nullptr) harness::fail("popen did not run ls");
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, got);
  }
  ::pclose(pipe);
  std::ofstream(directory + "/popen.txt") << text;
#endif
}

// Writes a line to standard output through C stdio and one straight to descriptor 2, past the
// C++ streams that a test's capture takes.
void write_below_the_streams() {
  std::printf("printed to standard output\n");
  std::fflush(stdout);
  std::fputs("written to standard error\n", stderr);
}

#ifndef _WIN32
// The executable that process `pid` runs, and its parent's pid (Linux: from /proc).
std::filesystem::path executable_of(pid_t pid) {
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe");
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (command) state ppid ...": the command may hold spaces and parentheses.
  const std::size_t after_command = text.rfind(')');
  if (after_command == std::string::npos) harness::fail("unreadable /proc stat of " + text);
  std::istringstream rest(text.substr(after_command + 1));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}
#endif

// Kills the process that forked this one when that is an isolated run's fork server (this
// executable, forked from the run, which is this executable too), so that the run has to go on
// without it; this process ends with its server.
void kill_fork_server() {
#ifdef _WIN32
  harness::fail("POSIX only");
#else
  const pid_t server = ::getppid();
  const std::filesystem::path self = executable_of(::getpid());
  if (executable_of(server) != self || executable_of(parent_of(server)) != self) {
    harness::fail("this process was not forked by a fork server");
  }
  ::kill(server, SIGKILL);
  sleep_forever();
#endif
}

// Claims in this isolated process's event file, as a stray write might, a record that is no
// event: the length at its start grows over zeros, which read as a record of no bytes.
void scribble_events() {
#ifdef _WIN32
  harness::fail("Linux only");
#else
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path == std::string::npos || line.find("/events-", path) == std::string::npos) continue;
    std::fstream file(line.substr(path), std::ios::in | std::ios::out | std::ios::binary);
    std::uint64_t published = 0;
    file.read(reinterpret_cast<char*>(&published), sizeof published);
    published += 16;
    file.seekp(0);
    file.write(reinterpret_cast<const char*>(&published), sizeof published);
    file.flush();
    sleep_forever();
  }
  harness::fail("no event file is mapped in this process");
#endif
}

// Ignores every stop request a terminal or a runner sends, so that only being killed ends it.
void ignore_stop_requests() {
#ifndef _WIN32
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
#endif
}

// MinGW's older C runtime (msvcrt) has no quick_exit; _Exit ends the process the same abrupt way.
[[noreturn]] void end_quickly() {
#if defined(_WIN32) && !defined(_UCRT)
  std::_Exit(0);
#else
  std::quick_exit(0);
#endif
}

// Run twice (--repeat 2): the first run leaves a thread behind that crashes while the second
// waits, so that the crash is no running test's own.
void crash_on_a_left_thread() {
  static std::atomic<int> runs{0};
  if (runs.fetch_add(1) > 0) sleep_forever();
  std::thread([] {
    while (runs.load() < 2) std::this_thread::sleep_for(1ms);
    std::abort();
  }).detach();
}

const std::map<std::string, std::function<void()>, std::less<>> kMisbehaviours = {
    {"segv", dereference_null},
    {"abort", [] { std::abort(); }},
    {"abort_to_own_handler", [] { std::abort(); }},
    {"fpe", [] { std::raise(SIGFPE); }},
    {"exit0", [] { std::exit(0); }},
    {"exit3", [] { std::exit(3); }},
    {"_exit", [] { std::_Exit(0); }},
    {"quick_exit", end_quickly},
    {"hang", sleep_forever},
    {"hang_with_child",
     [] {
       leave_child();
       sleep_forever();
     }},
    {"stack_overflow", [] { recurse(0); }},
    {"crash_on_a_left_thread", crash_on_a_left_thread},
    {"leave_child", leave_child},
    {"leave_background", [] { leave_background_process(false); }},
    {"leave_session", [] { leave_background_process(true); }},
    {"hang_with_quiet_child",
     [] {
       leave_background_process(false);
       sleep_forever();
     }},
    {"ignore_stop_requests",
     [] {
       ignore_stop_requests();
       leave_child();
       sleep_forever();
     }},
#ifndef _WIN32
    {"fork_and_return",
     [] {
       if (::fork() < 0) harness::fail("fork failed");
     }},
    {"stop_self",
     [] {
       leave_background_process(false);
       std::raise(SIGSTOP);
     }},
#endif
    {"wait_on_child", wait_on_child},
    {"fail", [] { harness::fail("failed on request"); }},
    {"list_inherited_descriptors", list_inherited_descriptors},
    {"change_directory",
     [] { std::filesystem::current_path(variable("HARNESS_MISBEHAVE_DIRECTORY")); }},
    {"write_and_abort",
     [] {
       write_below_the_streams();
       std::abort();
     }},
    {"write_and_fail",
     [] {
       write_below_the_streams();
       harness::fail("failed after writing below the C++ streams");
     }},
    {"abort_at_exit", [] { std::atexit([] { std::abort(); }); }},
    {"exit0_after_failure",
     [] {
       std::atexit([] { std::_Exit(0); });
       harness::fail("failed before an atexit handler ends the process with status 0");
     }},
    {"fail_once", fail_once},
    {"kill_fork_server", kill_fork_server},
    {"scribble_events", scribble_events},
};

// Appends the test's name (or "sleeper") to the file HARNESS_MISBEHAVE_RUNS names, if any: a
// body that ran twice shows there, and what started while the run is watched for it.
void note_run(const char* name) {
  const std::string runs = variable("HARNESS_MISBEHAVE_RUNS");
  if (!runs.empty()) std::ofstream(runs, std::ios::app) << name << '\n';
}

}  // namespace

HARNESS_TEST(a_passes) { note_run("a_passes"); }

HARNESS_TEST(b_passes) { note_run("b_passes"); }

HARNESS_TEST(c_misbehaves) {
  note_run("c_misbehaves");
  const std::string how = variable("HARNESS_MISBEHAVE");
  if (how.empty()) return;
  const auto found = kMisbehaviours.find(how);
  if (found == kMisbehaviours.end()) harness::fail("unknown HARNESS_MISBEHAVE: " + how);
  found->second();
}

HARNESS_TEST(d_passes) { note_run("d_passes"); }

HARNESS_TEST(e_passes) { note_run("e_passes"); }

HARNESS_TEST(f_passes) { note_run("f_passes"); }

#ifndef _WIN32
// With HARNESS_MISBEHAVE=abort_to_own_handler, a SIGABRT handler of the program's own, set before
// the run as a sanitizer sets its own, which says so and ends the process.
[[maybe_unused]] static const bool own_abort_handler = [] {
  if (variable("HARNESS_MISBEHAVE") != "abort_to_own_handler") return false;
  std::signal(SIGABRT, [](int) {
    constexpr char kSaid[] = "the program's own SIGABRT handler ran\n";
    [[maybe_unused]] const auto written = ::write(2, kSaid, sizeof kSaid - 1);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
  });
  return true;
}();
#endif

// Runs before the harness's main when this executable plays the sleeping child.
[[maybe_unused]] static const bool sleeper_role = [] {
  if (variable("HARNESS_MISBEHAVE_ROLE") == "sleeper") {
    note_run("sleeper");
    std::this_thread::sleep_for(60s);
    std::exit(0);
  }
  return false;
}();
