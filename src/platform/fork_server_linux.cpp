// The fork server over a Unix socket: each request carries the process's output and error pipes
// and a socket of its own for the answers (SCM_RIGHTS), which are the process's pid and then, as
// only a parent can wait for a process, its wait status. While no request waits, the server
// forks the next request's process ahead (a spare, which waits for its request on a socket of its
// own), so that a run of one test at a time does not wait for the fork. The server notices ended
// children through a signalfd and ends with the run (PR_SET_PDEATHSIG), and its children with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "captured_child.hpp"
#include "interrupt_forward.hpp"
#include "platform/fork_server.hpp"
#include "platform/process_copy.hpp"
#include "platform/self.hpp"
#include "platform/text.hpp"
#include "posix_spawn.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

using posix::Fd;

// The status of a process whose server ended before the process could tie its end to it.
constexpr int kOrphanedStatus = 125;

// The longest request the server reads: a test's row and an event file's path fit many times.
constexpr std::size_t kMaxRequest = 64 * 1024;

// Thrown where the server has ended before it forked anything for a request.
struct ServerEnded {};

std::pair<Fd, Fd> socket_pair(const std::string& context) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw posix::last_error(context);
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

// Sends one answer; a worker that has gone no longer needs it.
void answer(int socket, std::int64_t value) noexcept {
  posix::retry_interrupted([&] { return ::send(socket, &value, sizeof value, MSG_NOSIGNAL); });
}

// Reads one answer: nothing when the server closed the socket.
std::optional<std::int64_t> read_answer(int socket, const std::string& context) {
  std::int64_t value = 0;
  const ssize_t got =
      posix::retry_interrupted([&] { return ::recv(socket, &value, sizeof value, 0); });
  if (got < 0) throw posix::last_error(context);
  if (got != sizeof value) return std::nullopt;
  return value;
}

// Sends `text` with `fds`: 0, or the errno value of the send that failed.
int send_message(int socket, std::string_view text, std::initializer_list<int> fds) noexcept {
  iovec piece{const_cast<char*>(text.data()), text.size()};
  alignas(cmsghdr) char carried[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = carried;
  message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds.begin(), fds.size() * sizeof(int));
  if (posix::retry_interrupted([&] { return ::sendmsg(socket, &message, MSG_NOSIGNAL); }) < 0) {
    return errno;
  }
  return 0;
}

// A request as the server received it.
struct Request {
  std::string text;
  Fd output;
  Fd error;
  Fd answers;
};

// A process forked ahead of the next request, waiting for it, so that the fork is not on the way
// of the request's test.
struct Spare {
  pid_t pid;
  Fd requests;  // where its request goes
};

// What the run had before the server changed it, for the processes the server forks.
struct RunSignals {
  sigset_t mask;
  struct sigaction child_ended;  // SIGCHLD's disposition
};

// One process, one thread: forks a process for each request from its own state and tells each
// requester how its process ended.
class Server {
 public:
  Server(Fd control, ForkedWork work, const RunSignals& run) noexcept
      : control_(std::move(control)), work_(std::move(work)), run_(run) {}

  [[noreturn]] void serve() noexcept {
    // Every signal stays blocked: interrupts are the run's to act on, an ended child is read
    // from the signalfd, and SIGCHLD must not be ignored, or the system would reap the children.
    struct sigaction child_ended {};
    child_ended.sa_handler = SIG_DFL;
    sigemptyset(&child_ended.sa_mask);
    ::sigaction(SIGCHLD, &child_ended, nullptr);
    sigset_t ended_mask;
    sigemptyset(&ended_mask);
    sigaddset(&ended_mask, SIGCHLD);
    ended_.reset(::signalfd(-1, &ended_mask, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!ended_) std::_Exit(kOrphanedStatus);
    bool want_spare = true;
    for (;;) {
      std::array<pollfd, 2> watched{{{control_.get(), POLLIN, 0}, {ended_.get(), POLLIN, 0}}};
      // Idle, the server forks the next request's process ahead; with requests waiting it
      // forks for each at once, as a spare would only add a step.
      const int ready = posix::retry_interrupted(
          [&] { return ::poll(watched.data(), watched.size(), want_spare && !spare_ ? 0 : -1); });
      if (ready < 0) std::_Exit(0);
      if (ready == 0) {
        want_spare = fork_spare();
        continue;
      }
      if (watched[1].revents != 0) reap_ended();
      if (watched[0].revents != 0) {
        std::optional<Request> request = receive(control_.get());
        // The run closed its end: what still runs is killed as the server ends.
        if (!request) {
          end_spare();
          std::_Exit(0);
        }
        if (request->answers) fork_for(*request);
        want_spare = true;
      }
    }
  }

 private:
  // The next request on `socket`; nothing once its other end has closed. The worker's carries
  // three descriptors, the server's to a spare two (no answers); one without them comes back
  // without any.
  static std::optional<Request> receive(int socket) noexcept {
    static char text[kMaxRequest];
    iovec piece{text, sizeof text};
    alignas(cmsghdr) char carried[CMSG_SPACE(3 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = carried;
    message.msg_controllen = sizeof carried;
    const ssize_t got =
        posix::retry_interrupted([&] { return ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC); });
    if (got <= 0) return std::nullopt;
    Request request;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      Fd* const kept[] = {&request.output, &request.error, &request.answers};
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        if (i < 3 && count >= 2) {
          kept[i]->reset(fd);
        } else {
          ::close(fd);
        }
      }
    }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 && request.answers) {
      answer(request.answers.get(), -EMSGSIZE);
      request.answers.reset();
    }
    request.text.assign(text, static_cast<std::size_t>(got));
    return request;
  }

  // Gives `request` a process: the spare if there is one, or one forked for it now. The
  // requester learns the process's pid before the process may run the test, so that a requester
  // left without a pid (the server ended) knows that nothing ran it and may start it elsewhere.
  void fork_for(Request& request) noexcept {
    if (spare_) {
      const Spare spare = std::move(*spare_);
      spare_.reset();
      started(request, spare.pid);
      // A spare that is gone ends as a process that ran nothing; its end is the request's.
      send_message(spare.requests.get(), request.text, {request.output.get(), request.error.get()});
      request.output.reset();
      request.error.reset();
      return;
    }
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) {
      answer(request.answers.get(), -errno);
      return;
    }
    Fd wait_end(go[0]);
    Fd go_end(go[1]);
    const pid_t server = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      go_end.reset();
      leave_server(server);
      char byte;
      if (posix::retry_interrupted([&] { return ::read(wait_end.get(), &byte, 1); }) != 1) {
        std::_Exit(kOrphanedStatus);
      }
      wait_end.reset();
      become_forked(request);
    }
    if (pid < 0) {
      answer(request.answers.get(), -errno);
      return;
    }
    // Set on both sides, so that the group stands before either goes on.
    ::setpgid(pid, pid);
    started(request, pid);
    request.output.reset();
    request.error.reset();
    posix::retry_interrupted([&] { return ::write(go_end.get(), "g", 1); });
  }

  // Tells the requester that process `pid` runs `request`, whose end it will hear of.
  void started(Request& request, pid_t pid) noexcept {
    answer(request.answers.get(), pid);
    running_.emplace(pid, std::move(request.answers));
  }

  // Forks the process that the next request gets, from this process's own state; whether it
  // could.
  bool fork_spare() noexcept {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    Fd ours(ends[0]);
    Fd theirs(ends[1]);
    const pid_t server = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ours.reset();
      leave_server(server);
      std::optional<Request> request = receive(theirs.get());
      // The server ended, or gave no streams.
      if (!request || !request->error) std::_Exit(kOrphanedStatus);
      theirs.reset();
      become_forked(*request);
    }
    if (pid < 0) return false;
    ::setpgid(pid, pid);
    spare_ = Spare{pid, std::move(ours)};
    return true;
  }

  // Kills the spare and reaps it, so that no process of the server's outlives it.
  void end_spare() noexcept {
    if (!spare_) return;
    ::kill(spare_->pid, SIGKILL);
    int status;
    posix::retry_interrupted([&] { return ::waitpid(spare_->pid, &status, 0); });
    spare_.reset();
  }

  void reap_ended() noexcept {
    signalfd_siginfo info;
    while (::read(ended_.get(), &info, sizeof info) > 0) {
    }
    for (;;) {
      int status;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      if (const auto found = running_.find(pid); found != running_.end()) {
        answer(found->second.get(), status);
        running_.erase(found);
      } else if (spare_ && spare_->pid == pid) {
        spare_.reset();
      }
    }
  }

  // In a process just forked: makes it lead a group of its own, ends it with `server` and
  // closes the server's descriptors.
  void leave_server(pid_t server) noexcept {
    ::setpgid(0, 0);
    if (!detail::tie_to_original(server)) std::_Exit(kOrphanedStatus);
    control_.reset();
    ended_.reset();
    for (auto& [pid, answers] : running_) answers.reset();
    if (spare_) spare_->requests.reset();
  }

  // The forked process's side once it has its request: set up as the run's own process would
  // be, then the work.
  [[noreturn]] void become_forked(Request& request) noexcept {
    ::dup2(request.output.get(), STDOUT_FILENO);
    ::dup2(request.error.get(), STDERR_FILENO);
    request.output.reset();
    request.error.reset();
    request.answers.reset();
    // Standard input ends at once, as a started program's does.
    int input[2];
    if (::pipe(input) == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
    }
    ::sigaction(SIGCHLD, &run_.child_ended, nullptr);
    detail::forget_interrupts();
    ::sigprocmask(SIG_SETMASK, &run_.mask, nullptr);
    set_exit_mark();
    exit_to_mark(work_(request.text));
  }

  Fd control_;
  ForkedWork work_;
  RunSignals run_;
  Fd ended_;                     // the signalfd that SIGCHLD reaches
  std::map<pid_t, Fd> running_;  // each forked process that runs, and where its end goes
  std::optional<Spare> spare_;
};

ProcessEnd end_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {std::nullopt, WTERMSIG(status)};
}

}  // namespace

std::unique_ptr<ForkServer> ForkServer::start(ForkedWork work) {
  if (!can_copy_this_process()) return nullptr;
  const std::string context = "start the fork server";
  std::string program = path_to_utf8(current_executable());
  auto [ours, theirs] = socket_pair(context);
  // What we buffered would otherwise come out again from every process the server forks.
  std::fflush(nullptr);
  // Blocked until the server has tied its end to ours and taken over its signals.
  RunSignals run;
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &run.mask);
  ::sigaction(SIGCHLD, nullptr, &run.child_ended);
  const pid_t original = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ours.reset();
    if (!detail::tie_to_original(original)) std::_Exit(kOrphanedStatus);
    Server(std::move(theirs), std::move(work), run).serve();
  }
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &run.mask, nullptr);
  if (pid < 0) throw posix::error(error, context);
  return std::unique_ptr<ForkServer>(
      new ForkServer(OwnedHandle(ours.release()), pid, std::move(program)));
}

ForkServer::ForkServer(OwnedHandle control, std::int64_t pid, std::string program) noexcept
    : control_(std::move(control)), pid_(pid), program_(std::move(program)) {}

ForkServer::~ForkServer() {
  control_.reset();
  int status;
  posix::retry_interrupted([&] { return ::waitpid(static_cast<pid_t>(pid_), &status, 0); });
}

std::optional<ProcessResult> ForkServer::run_captured(
    std::string_view request, const std::function<void(EndChild)>& started) {
  const detail::ChildNames names{"fork a process", "wait for a forked process", program_};
  if (request.size() > kMaxRequest) {
    throw posix::error(EMSGSIZE, names.start);
  }
  const int control = posix::fd_of(control_);
  detail::ForkedStart forked{
      .make = [&](int output, int error) -> std::pair<std::uint32_t, int> {
        auto [answers, passed] = socket_pair(names.start);
        if (const int failed = send_message(control, request, {output, error, passed.get()})) {
          if (failed == EPIPE || failed == ECONNRESET) throw ServerEnded{};
          throw posix::error(failed, names.start);
        }
        passed.reset();
        const std::optional<std::int64_t> pid = read_answer(answers.get(), names.start);
        if (!pid) throw ServerEnded{};
        if (*pid <= 0) throw posix::error(static_cast<int>(-*pid), names.start);
        return {static_cast<std::uint32_t>(*pid), answers.release()};
      },
      .end =
          [&](int end_watch) {
            const std::optional<std::int64_t> status = read_answer(end_watch, names.wait);
            if (!status) {
              throw std::system_error(std::make_error_code(std::errc::connection_reset),
                                      names.wait + ": the fork server ended");
            }
            return end_of(static_cast<int>(*status));
          }};
  detail::CapturedChild child(std::move(forked), names.start);
  try {
    return detail::capture(child, names, started);
  } catch (const ServerEnded&) {
    return std::nullopt;
  }
}

}  // namespace platform
