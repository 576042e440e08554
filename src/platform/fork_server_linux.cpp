// The fork server over a Unix socket: each request carries the process's output and error pipes
// and a socket of its own for the answers (SCM_RIGHTS), which are the process's pid and then, as
// only a parent can wait for a process, its wait status. The server notices ended children
// through a signalfd and ends with the run (PR_SET_PDEATHSIG), and its children with it.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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

// A request as the server received it.
struct Request {
  std::string text;
  Fd output;
  Fd error;
  Fd answers;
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
    for (;;) {
      std::array<pollfd, 2> watched{{{control_.get(), POLLIN, 0}, {ended_.get(), POLLIN, 0}}};
      if (posix::retry_interrupted([&] { return ::poll(watched.data(), watched.size(), -1); }) <
          0) {
        std::_Exit(0);
      }
      if (watched[1].revents != 0) reap_ended();
      if (watched[0].revents != 0) {
        std::optional<Request> request = receive();
        // The run closed its end: what still runs is killed as the server ends.
        if (!request) std::_Exit(0);
        if (request->answers) fork_for(*request);
      }
    }
  }

 private:
  // The next request; nothing once the run has closed its end. A request without its three
  // descriptors cannot be answered and comes back without them.
  std::optional<Request> receive() noexcept {
    static char text[kMaxRequest];
    iovec piece{text, sizeof text};
    alignas(cmsghdr) char carried[CMSG_SPACE(3 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = carried;
    message.msg_controllen = sizeof carried;
    const ssize_t got = posix::retry_interrupted(
        [&] { return ::recvmsg(control_.get(), &message, MSG_CMSG_CLOEXEC); });
    if (got <= 0) return std::nullopt;
    Request request;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      int fds[3];
      std::memcpy(fds, CMSG_DATA(header), std::min<std::size_t>(count, 3) * sizeof(int));
      for (std::size_t i = 3; i < count; ++i) {
        int extra;
        std::memcpy(&extra, CMSG_DATA(header) + i * sizeof(int), sizeof extra);
        ::close(extra);
      }
      if (count >= 3) {
        request.output.reset(fds[0]);
        request.error.reset(fds[1]);
        request.answers.reset(fds[2]);
      } else {
        for (std::size_t i = 0; i < count; ++i) ::close(fds[i]);
      }
    }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 && request.answers) {
      answer(request.answers.get(), -EMSGSIZE);
      request.answers.reset();
    }
    request.text.assign(text, static_cast<std::size_t>(got));
    return request;
  }

  void fork_for(Request& request) noexcept {
    const pid_t server = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become_forked(request, server);
    const int error = errno;
    request.output.reset();
    request.error.reset();
    if (pid < 0) {
      answer(request.answers.get(), -error);
      return;
    }
    // Set on both sides, so that the group stands before either goes on.
    ::setpgid(pid, pid);
    answer(request.answers.get(), pid);
    running_.emplace(pid, std::move(request.answers));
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
      }
    }
  }

  // The forked process's side: set up as the run's own process would be, then the work.
  [[noreturn]] void become_forked(Request& request, pid_t server) noexcept {
    ::setpgid(0, 0);
    if (!detail::tie_to_original(server)) std::_Exit(kOrphanedStatus);
    ::dup2(request.output.get(), STDOUT_FILENO);
    ::dup2(request.error.get(), STDERR_FILENO);
    // Standard input ends at once, as a started program's does.
    int input[2];
    if (::pipe(input) == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
    }
    request.output.reset();
    request.error.reset();
    request.answers.reset();
    control_.reset();
    ended_.reset();
    for (auto& [pid, answers] : running_) answers.reset();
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
};

// Sends `request` with the three descriptors the server passes on or answers through.
void send_request(int control, std::string_view request, const std::array<int, 3>& fds) {
  iovec piece{const_cast<char*>(request.data()), request.size()};
  alignas(cmsghdr) char carried[CMSG_SPACE(sizeof fds)] = {};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = carried;
  message.msg_controllen = sizeof carried;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(header), fds.data(), sizeof fds);
  if (posix::retry_interrupted([&] { return ::sendmsg(control, &message, MSG_NOSIGNAL); }) >= 0) {
    return;
  }
  if (errno == EPIPE || errno == ECONNRESET) throw ServerEnded{};
  throw posix::last_error("fork a process");
}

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
        send_request(control, request, {output, error, passed.get()});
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
