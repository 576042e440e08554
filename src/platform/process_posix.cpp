// The flows of the process facilities over plain POSIX: posix_spawn, waitpid, fork, exec and
// kill. What only Linux has (pidfd, pipe2, closefrom, /proc, PR_SET_PDEATHSIG) is in
// process_linux.cpp.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>

#include "captured_child.hpp"
#include "interrupt_forward.hpp"
#include "platform/crash.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "platform/process_copy.hpp"
#include "posix_spawn.hpp"
#include "posix_support.hpp"
#include "process_spec.hpp"
#include "spawn_gate.hpp"

namespace platform {

namespace detail {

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
  if (error == 0) error = close_descriptors_above_streams(actions);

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
    const std::shared_lock starting(spawn_gate());
    error = ::posix_spawn(&pid, image.path(), &actions, &attributes, image.argv(), image.envp());
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw posix::error(error, context);
  return pid;
}

int wait_for(pid_t pid, const std::string& context) {
  int status;
  if (posix::retry_interrupted([&] { return ::waitpid(pid, &status, 0); }) < 0) {
    throw posix::last_error(context);
  }
  return status;
}

ProcessEnd wait_in_our_place(pid_t pid, const std::string& context) {
  const InterruptForwarding forwarding(pid);
  const int status = wait_for(pid, context);
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {std::nullopt, WTERMSIG(status)};
}

}  // namespace detail

namespace {

// The status of a copy whose original ended before the copy could tie its end to it.
constexpr int kOrphanedCopyStatus = 125;

// The copy's side of start_copy_in_our_place, with every signal blocked until it forgot the
// stop requests its original counted; `mask` is the original's mask before that.
[[noreturn]] void become_copy(const std::function<int()>& body, const sigset_t& mask,
                              pid_t original) noexcept {
  ::setpgid(0, 0);
  // A run killed outright (timeout -s KILL, a CI runner) must not leave its tests running.
  if (!detail::tie_to_original(original)) std::_Exit(kOrphanedCopyStatus);
  detail::forget_interrupts();
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  set_exit_mark();
  exit_to_mark(body());
}

}  // namespace

ProcessEnd detail::run_with_our_streams(const ProcessSpec& spec) {
  const std::string context = spawn_context(spec);
  const ExecImage image(spec, context);
  const pid_t pid = spawn(image, std::nullopt, false, context);
  return wait_in_our_place(pid, wait_context(spec));
}

WaitForChild start_in_our_place(const ProcessSpec& spec) {
  std::fflush(nullptr);
  const std::string context = detail::spawn_context(spec);
  const detail::ExecImage image(spec, context);
  const pid_t pid = detail::spawn(image, std::nullopt, true, context);
  return [pid, wait = detail::wait_context(spec)] { return detail::wait_in_our_place(pid, wait); };
}

// fork() copies the calling thread alone: a lock that another thread held at that moment (the
// allocator's, stdio's, one of ours) would stay locked in the copy for ever. Only a process that
// runs one thread is copied.
bool can_copy_this_process() { return detail::thread_count() == 1; }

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
  return [pid] { return detail::wait_in_our_place(pid, "wait for the copy of this process"); };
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

// POSIX needs nothing: the signal ends the process.
void end_quietly_on_crash() noexcept {}

std::error_code hand_over(const ProcessSpec& spec) {
  // What we buffered must come out before the new image writes: exec would drop it.
  std::fflush(nullptr);
  try {
    const detail::ExecImage image(spec, detail::spawn_context(spec));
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

bool process_is_running(std::uint32_t pid) noexcept {
  // kill() reads 0 as "our process group" and negative ids as groups: neither is one process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // An ended child that its parent has not reaped yet still takes signals; it runs no more. A
  // run that adopts what its tests leave behind reaps those only at its end.
  return !detail::is_unreaped(static_cast<pid_t>(pid));
}

}  // namespace platform
