#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "captured_child.hpp"
#include "child_output_read.hpp"
#include "interrupt_forward.hpp"
#include "platform/process.hpp"
#include "posix_support.hpp"
#include "proc_table.hpp"
#include "process_spec.hpp"
#include "spawn_gate.hpp"

extern char** environ;

namespace platform {
namespace {

using posix::Fd;

struct Pipe {
  Fd read;
  Fd write;
};

// If this process runs with a standard stream closed, a new pipe can land on 0, 1 or 2, where
// the child's dup2 of one stream would overwrite another. Such an end moves above 2.
Fd above_standard_streams(Fd fd, const std::string& context) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throw posix::last_error(context);
  return Fd(moved);
}

// Close-on-exec from birth: a child spawned by another thread at the same moment must not
// inherit this pipe, or we would wait for that child to end too.
Pipe make_pipe(const std::string& context) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw posix::last_error(context);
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
  if (int error = ::posix_spawn_file_actions_init(&actions)) throw posix::error(error, context);
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawnattr_init(&attributes)) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw posix::error(error, context);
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
  if (error != 0) throw posix::error(error, context);
  return pid;
}

/// Waits for child `pid` to end and returns its wait status.
int wait_for(pid_t pid, const std::string& context) {
  int status;
  if (posix::retry_interrupted([&] { return ::waitpid(pid, &status, 0); }) < 0) {
    throw posix::last_error(context);
  }
  return status;
}

// The processes of group `group`, found through /proc; none where there is no /proc.
std::vector<std::uint32_t> group_members(pid_t group) {
  std::vector<std::uint32_t> members;
  for (const detail::ProcEntry& process : detail::proc_table()) {
    if (process.group == static_cast<std::uint32_t>(group)) members.push_back(process.pid);
  }
  return members;
}

// Reads once from `stream`, which poll() found ready, into `sink`; closes it at its end. A
// failed read or a capture that cannot grow closes the stream too, with the error in `error`
// and the capture kept, so that a child still writing to it fails instead of stalling. Reading
// through a buffer beat reading straight into the growing string, whose zero-filled growth
// costs more than the copy.
void read_ready(Fd& stream, std::string& sink, std::error_code& error) noexcept {
  char buffer[64 * 1024];
  const ssize_t got = detail::read_child_output(stream.get(), buffer, sizeof buffer);
  if (got < 0) {
    if (errno == EINTR) return;
    error = posix::make_error(errno);
  } else if (got > 0) {
    try {
      sink.append(buffer, static_cast<std::size_t>(got));
      return;
    } catch (const std::bad_alloc&) {
      error = posix::make_error(ENOMEM);
    }
  }
  stream.reset();
}

}  // namespace

struct detail::CapturedChild::State {
  State(const ProcessSpec& spec, const std::string& context)
      : image(spec, context),
        input(make_pipe(context)),
        output(make_pipe(context)),
        errors(make_pipe(context)) {}

  ExecImage image;
  Pipe input;
  Pipe output;
  Pipe errors;
  pid_t pid = -1;
  bool reaped = false;
  Fd exit_watch;  // a pidfd, readable once the child has exited
  bool exited = false;
};

detail::CapturedChild::CapturedChild(const ProcessSpec& spec, const std::string& context)
    : state_(std::make_unique<State>(spec, context)) {}

detail::CapturedChild::~CapturedChild() {
  if (state_->pid <= 0 || state_->reaped) return;
  // Only when run_captured fails on the way: nobody reads any more, so a writing child must
  // not wait on a full pipe for ever.
  state_->output.read.reset();
  state_->errors.read.reset();
  int status;
  posix::retry_interrupted([&] { return ::waitpid(state_->pid, &status, 0); });
}

void detail::CapturedChild::start(const std::string& context) {
  State& s = *state_;
  s.pid = spawn(s.image, std::array{s.input.read.get(), s.output.write.get(), s.errors.write.get()},
                true, context);
  // Only the child may keep the write ends, or the output would never reach its end. Input is
  // closed unwritten, so the child reads end of input at once.
  s.input = {};
  s.output.write.reset();
  s.errors.write.reset();
  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  s.exit_watch.reset(static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0)));
  if (!s.exit_watch) {
    const std::system_error error = posix::last_error(context);
    ::killpg(s.pid, SIGKILL);  // a child we cannot watch would run unseen
    throw error;
  }
}

std::uint32_t detail::CapturedChild::pid() const noexcept {
  return static_cast<std::uint32_t>(state_->pid);
}

// The group outlives a reaped leader while any member lives, so its id stays ours to signal.
std::function<void()> detail::CapturedChild::ender() const {
  return [group = state_->pid] { ::killpg(group, SIGKILL); };
}

// The whole group, as a terminal's Ctrl-C reaches it: what the child runs with its own streams
// is asked too.
std::function<void()> detail::CapturedChild::interrupter() const {
  return [group = state_->pid] { ::killpg(group, SIGTERM); };
}

std::vector<std::uint32_t> detail::CapturedChild::members() const {
  return group_members(state_->pid);
}

void detail::CapturedChild::pump(ProcessResult& result,
                                 std::optional<std::chrono::milliseconds> limit) {
  State& s = *state_;
  // poll() passes over negative descriptors: closed streams, and the pidfd once seen.
  std::array<pollfd, 3> watched{{{s.output.read.get(), POLLIN, 0},
                                 {s.errors.read.get(), POLLIN, 0},
                                 {s.exited ? -1 : s.exit_watch.get(), POLLIN, 0}}};
  const int timeout =
      limit
          ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit->count(), 0, INT_MAX))
          : -1;
  if (::poll(watched.data(), watched.size(), timeout) < 0) {
    if (errno == EINTR) return;
    throw posix::last_error("wait for output");
  }
  if (watched[0].revents != 0) read_ready(s.output.read, result.stdout_bytes, result.stdout_error);
  if (watched[1].revents != 0) read_ready(s.errors.read, result.stderr_bytes, result.stderr_error);
  if (watched[2].revents != 0) s.exited = true;
}

void detail::CapturedChild::stop_reading(ProcessResult& result, std::error_code error) noexcept {
  if (state_->output.read) result.stdout_error = error;
  if (state_->errors.read) result.stderr_error = error;
  state_->output.read.reset();
  state_->errors.read.reset();
}

bool detail::CapturedChild::output_open() const noexcept {
  return state_->output.read || state_->errors.read;
}

bool detail::CapturedChild::exited() const noexcept { return state_->exited; }

ProcessEnd detail::CapturedChild::reap(const std::string& context) {
  state_->reaped = true;
  const int status = wait_for(state_->pid, context);
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {std::nullopt, WTERMSIG(status)};
}

namespace {

// Waits for `pid`, which runs in our place: a stop asked of us is its to act on.
ProcessEnd wait_in_our_place(pid_t pid, const std::string& context) {
  const detail::InterruptForwarding forwarding(pid);
  const int status = wait_for(pid, context);
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {std::nullopt, WTERMSIG(status)};
}

// The status of a copy whose original ended before the copy could tie its end to it.
constexpr int kOrphanedCopyStatus = 125;

// How many threads this process runs (/proc/self/task); nothing when that cannot be read.
std::optional<std::size_t> thread_count() {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry("/proc/self/task", error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  if (error || count == 0) return std::nullopt;
  return count;
}

// The copy's side of start_copy_in_our_place, with every signal blocked until it forgot the
// stop requests its original counted; `mask` is the original's mask before that.
[[noreturn]] void become_copy(const std::function<int()>& body, const sigset_t& mask,
                              pid_t original) noexcept {
  ::setpgid(0, 0);
  // A run killed outright (timeout -s KILL, a CI runner) must not leave its tests running; an
  // original that ended before this line is seen in the parent id.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != original) std::_Exit(kOrphanedCopyStatus);
  detail::forget_interrupts();
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  std::exit(body());
}

}  // namespace

ProcessEnd detail::run_with_our_streams(const ProcessSpec& spec, bool own_group) {
  const std::string context = spawn_context(spec);
  const ExecImage image(spec, context);
  const pid_t pid = spawn(image, std::nullopt, own_group, context);
  return wait_in_our_place(pid, wait_context(spec));
}

// fork() copies the calling thread alone: a lock that another thread held at that moment (the
// allocator's, stdio's, one of ours) would stay locked in the copy for ever. Only a process that
// runs one thread is copied.
bool can_copy_this_process() { return thread_count() == 1; }

std::optional<WaitForChild> start_copy_in_our_place(const std::function<int()>& body) {
  if (!can_copy_this_process()) return std::nullopt;
  // What we buffered would otherwise come out twice, once from each process.
  std::fflush(nullptr);
  sigset_t all;
  sigset_t mask;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &mask);
  const pid_t original = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become_copy(body, mask, original);
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (pid < 0) throw posix::error(error, "fork");
  // Set on both sides, so that the group stands before either goes on (as a spawn's would); the
  // copy may have ended already, which the wait then tells.
  ::setpgid(pid, pid);
  return [pid] { return wait_in_our_place(pid, "wait for the copy of this process"); };
}

std::optional<std::string> crash_description(const ProcessEnd& end) {
  if (end.exit_code) return std::nullopt;
  struct Known {
    int signal;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {SIGSEGV, "SIGSEGV (invalid memory access)"},
      {SIGBUS, "SIGBUS (bus error)"},
      {SIGFPE, "SIGFPE (arithmetic error)"},
      {SIGILL, "SIGILL (illegal instruction)"},
      {SIGABRT, "SIGABRT (aborted)"},
      {SIGKILL, "SIGKILL (killed)"},
      {SIGTERM, "SIGTERM (terminated)"},
      {SIGTRAP, "SIGTRAP (trap)"},
  };
  for (const Known& known : kKnown) {
    if (known.signal == end.signal) return known.text;
  }
  return "signal " + std::to_string(end.signal);
}

void end_quietly_on_crash() noexcept {}

std::error_code hand_over(const ProcessSpec& spec) {
  // What we buffered must come out before the new image writes: exec would drop it.
  std::fflush(nullptr);
  try {
    const ExecImage image(spec, detail::spawn_context(spec));
    ::execve(image.path(), image.argv(), image.envp());
    return posix::make_error(errno);
  } catch (const std::system_error& error) {
    return error.code();
  }
}

// The child leads its own group when it runs in our place for a supervisor; otherwise it shares
// ours, and only it is ended.
void end_child_in_our_place() noexcept {
  const pid_t pid = detail::forwarding_to();
  if (pid <= 0) return;
  if (::getpgid(pid) == pid) {
    ::killpg(pid, SIGKILL);
  } else {
    ::kill(pid, SIGKILL);
  }
}

void end_with_parent() noexcept { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

bool process_is_running(std::uint32_t pid) noexcept {
  // kill() reads 0 as "our process group" and negative ids as groups: neither is one process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // An ended child that its parent has not reaped yet still takes signals; it runs no more. A
  // run that adopts what its tests leave behind reaps those only at its end.
  return detail::proc_state(pid) != 'Z';
}

}  // namespace platform
