// What only Linux has among the steps of the process facilities: the captured child's pipes
// (pipe2), its exit watch (pidfd), the members of its group and this process's threads (/proc),
// closing every inherited descriptor (closefrom) and a child's tie to its parent's end
// (PR_SET_PDEATHSIG). The flows over plain POSIX are in process_posix.cpp.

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
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "captured_child.hpp"
#include "child_output_read.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "platform/process_copy.hpp"
#include "posix_spawn.hpp"
#include "posix_support.hpp"
#include "proc_table.hpp"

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
      : image(std::in_place, spec, context),
        input(make_pipe(context)),
        output(make_pipe(context)),
        errors(make_pipe(context)) {}
  // A forked child makes its own standard input.
  State(ForkedStart start, const std::string& context)
      : forked(std::move(start)), output(make_pipe(context)), errors(make_pipe(context)) {}

  std::optional<ExecImage> image;  // what a spawned child runs; none for a forked one
  ForkedStart forked;
  Pipe input;
  Pipe output;
  Pipe errors;
  pid_t pid = -1;
  bool reaped = false;
  // Readable once the child has exited: a pidfd, or for a forked child the fork server's reply.
  Fd exit_watch;
  bool exited = false;
};

detail::CapturedChild::CapturedChild(const ProcessSpec& spec, const std::string& context)
    : state_(std::make_unique<State>(spec, context)) {}

detail::CapturedChild::CapturedChild(ForkedStart forked, const std::string& context)
    : state_(std::make_unique<State>(std::move(forked), context)) {}

detail::CapturedChild::~CapturedChild() {
  // A forked child is the fork server's to reap.
  if (state_->pid <= 0 || state_->reaped || !state_->image) return;
  // Only when run_captured fails on the way: nobody reads any more, so a writing child must
  // not wait on a full pipe for ever.
  state_->output.read.reset();
  state_->errors.read.reset();
  int status;
  posix::retry_interrupted([&] { return ::waitpid(state_->pid, &status, 0); });
}

void detail::CapturedChild::start(const std::string& context) {
  State& s = *state_;
  if (!s.image) {
    const auto [pid, end_watch] = s.forked.make(s.output.write.get(), s.errors.write.get());
    s.pid = static_cast<pid_t>(pid);
    s.exit_watch.reset(end_watch);
    s.output.write.reset();
    s.errors.write.reset();
    return;
  }
  s.pid =
      spawn(*s.image, std::array{s.input.read.get(), s.output.write.get(), s.errors.write.get()},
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
  if (!state_->image) return state_->forked.end(state_->exit_watch.get());
  const int status = wait_for(state_->pid, context);
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {std::nullopt, WTERMSIG(status)};
}

namespace detail {

int close_descriptors_above_streams(posix_spawn_file_actions_t& actions) noexcept {
  // Descriptors another library opened without close-on-exec stay here all the same.
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

// An original that ended before the tie held is seen in the parent id.
bool tie_to_original(pid_t original) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::getppid() == original;
}

bool is_unreaped(pid_t pid) noexcept {
  try {
    return proc_state(static_cast<std::uint32_t>(pid)) == 'Z';
  } catch (...) {
    return false;
  }
}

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

}  // namespace detail

void end_with_parent() noexcept { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

}  // namespace platform
