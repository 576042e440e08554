#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "children_registry.hpp"
#include "interrupt_forward.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "process_spec.hpp"
#include "spawn_gate.hpp"

extern char** environ;

namespace platform {
namespace {

[[noreturn]] void throw_error(int error, const std::string& context) {
  throw std::system_error(error, std::system_category(), context);
}

/// A descriptor this process owns; closed when the value goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// If this process runs with a standard stream closed, a new pipe can land on 0, 1 or 2, where
// the child's dup2 of one stream would overwrite another. Such an end moves above 2.
Fd above_standard_streams(Fd fd, const std::string& context) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throw_error(errno, context);
  return Fd(moved);
}

// Close-on-exec from birth: a child spawned by another thread at the same moment must not
// inherit this pipe, or our readers would wait for that child to end too.
Pipe make_pipe(const std::string& context) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_error(errno, context);
  Fd read(ends[0]);
  Fd write(ends[1]);
  return {above_standard_streams(std::move(read), context),
          above_standard_streams(std::move(write), context)};
}

/// The argument and environment vectors of a child, with the strings they point into.
class ExecImage {
 public:
  ExecImage(const ProcessSpec& spec, const std::string& context) : program_(spec.program) {
    if (const char* reason = detail::spec_error(spec)) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              context + ": " + reason);
    }
    std::vector<std::string_view> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      inherited.emplace_back(*entry);
    }
    args_ = spec.args;
    env_ = detail::overlay_environment(inherited, spec.env, std::equal_to<std::string_view>{});

    argv_.reserve(args_.size() + 2);
    argv_.push_back(const_cast<char*>(program_.c_str()));
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    envp_.reserve(env_.size() + 1);
    for (std::string& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  const char* path() const noexcept { return program_.c_str(); }
  char* const* argv() const noexcept { return argv_.data(); }
  char* const* envp() const noexcept { return envp_.data(); }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

/// Starts `image`. `streams` become the child's standard input, output and error; without
/// them it shares ours. With `own_group`, the child leads a new process group, so that it can
/// be ended together with everything it starts.
pid_t spawn(const ExecImage& image, std::optional<std::array<int, 3>> streams, bool own_group,
            const std::string& context) {
  posix_spawn_file_actions_t actions;
  if (int error = ::posix_spawn_file_actions_init(&actions)) throw_error(error, context);
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawnattr_init(&attributes)) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw_error(error, context);
  }

  int error = 0;
  if (streams) {
    for (int target = 0; target < 3 && error == 0; ++target) {
      error = ::posix_spawn_file_actions_adddup2(&actions, (*streams)[target], target);
    }
  }
  // Descriptors another library opened without close-on-exec stay here all the same.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The child starts with no signal blocked or ignored just because this process blocks or
  // ignores it (interrupt handling may do both).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (error == 0) error = ::posix_spawnattr_setflags(&attributes, flags);

  // glibc reports a failed exec (missing or non-executable program) here, not as an exit code.
  pid_t pid = -1;
  if (error == 0) {
    const std::shared_lock starting(detail::spawn_gate());
    error = ::posix_spawn(&pid, image.path(), &actions, &attributes, image.argv(), image.envp());
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw_error(error, context);
  return pid;
}

/// A started child; reaped at the latest when the value goes, so none is left a zombie.
class Child {
 public:
  explicit Child(pid_t pid) noexcept : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    int status;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  /// Waits for the child to end and returns its wait status.
  int wait(const std::string& context) {
    const pid_t pid = std::exchange(pid_, -1);
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) throw_error(errno, context);
    }
    return status;
  }

 private:
  pid_t pid_;
};

// Reads `fd` to its end into `sink`. A failed read or allocation empties the capture; closing
// the descriptor as the thread ends then lets a still-writing child fail instead of stall.
// Reading through a small buffer beat reading straight into the growing string, whose
// zero-filled growth costs more than the extra copy.
void read_all(int fd, std::string& sink) noexcept {
  char buffer[64 * 1024];
  try {
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        return;
      } else if (errno != EINTR) {
        sink.clear();
        return;
      }
    }
  } catch (...) {
    sink.clear();
  }
}

std::jthread start_reader(Fd fd, std::string& sink, detail::ReadersDone& done) {
  return std::jthread([fd = std::move(fd), &sink, &done] {
    read_all(fd.get(), sink);
    done.arrive();
  });
}

// The processes of group `group`, found through /proc; none where there is no /proc.
std::vector<std::uint32_t> group_members(pid_t group) {
  std::vector<std::uint32_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::uint32_t pid = 0;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    // "pid (command) state ppid pgrp ...": the command may hold spaces and parentheses.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0, member_group = 0;
    if (fields >> state >> parent >> member_group && member_group == group) members.push_back(pid);
  }
  return members;
}

std::string spawn_context(const ProcessSpec& spec) { return "spawn " + spec.program.string(); }
std::string wait_context(const ProcessSpec& spec) { return "wait for " + spec.program.string(); }

}  // namespace

std::shared_mutex& detail::spawn_gate() {
  static std::shared_mutex gate;
  return gate;
}

ProcessResult run_captured(const ProcessSpec& spec) {
  const std::string context = spawn_context(spec);
  const ExecImage image(spec, context);
  detail::ChildRegistration registration(context);
  detail::ReadersDone readers(2);
  ProcessResult result;
  // The readers start before the child so that their start-up overlaps its own. Declared
  // before the pipes, they are joined after the write ends close, so a failed spawn ends them.
  std::jthread output_reader;
  std::jthread error_reader;
  Pipe input = make_pipe(context);
  Pipe output = make_pipe(context);
  Pipe errors = make_pipe(context);
  output_reader = start_reader(std::move(output.read), result.stdout_bytes, readers);
  error_reader = start_reader(std::move(errors.read), result.stderr_bytes, readers);
  const pid_t pid = spawn(
      image, std::array{input.read.get(), output.write.get(), errors.write.get()}, true, context);
  Child child(pid);
  // The group outlives a reaped leader while any member lives, so its id stays ours to signal.
  registration.attach([pid] { ::killpg(pid, SIGKILL); });
  // Only the child may keep the write ends, or the readers would never see the end. Input is
  // closed unwritten, so the child reads end of input at once.
  input = {};
  output.write.reset();
  errors.write.reset();

  const int status = child.wait(wait_context(spec));
  detail::notice_lingering_output(readers, path_to_utf8(spec.program),
                                  static_cast<std::uint32_t>(pid),
                                  [pid] { return group_members(pid); });
  output_reader.join();
  error_reader.join();
  registration.throw_if_ended(wait_context(spec));
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

int run_inherited(const ProcessSpec& spec) {
  const std::string context = spawn_context(spec);
  const ExecImage image(spec, context);
  const pid_t pid = spawn(image, std::nullopt, false, context);
  Child child(pid);
  // The child runs in our place: a stop asked of us is its to act on, and we wait for it.
  const detail::InterruptForwarding forwarding(pid);
  const int status = child.wait(wait_context(spec));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::error_code hand_over(const ProcessSpec& spec) {
  try {
    const ExecImage image(spec, spawn_context(spec));
    ::execve(image.path(), image.argv(), image.envp());
    return {errno, std::system_category()};
  } catch (const std::system_error& error) {
    return error.code();
  }
}

}  // namespace platform
