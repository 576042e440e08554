#include <signal.h>

#include <atomic>

#include "interrupt_forward.hpp"
#include "platform/interrupt.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

// A lock-free atomic is the one kind of shared state a signal handler may touch.
std::atomic<unsigned> interrupts{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The child that runs in this process's place, 0 for none.
std::atomic<int> forward_to{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal_number) {
  interrupts.fetch_add(1, std::memory_order_relaxed);
  const int saved = errno;
  if (const int pid = forward_to.load(std::memory_order_relaxed); pid > 0) {
    ::kill(pid, signal_number);
  }
  errno = saved;
}

// A handler that does nothing, rather than SIG_IGN: an ignored disposition would be inherited
// across exec, a caught one is reset to the default there.
extern "C" void on_broken_pipe(int) {}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal_number, &action, nullptr) != 0) {
    throw posix::last_error("install signal handler");
  }
}

}  // namespace

void catch_interrupts() {
  // Started with SIGCHLD ignored, this process would have its children reaped by the system,
  // and no wait could tell how one ended.
  if (::signal(SIGCHLD, SIG_DFL) == SIG_ERR) throw posix::last_error("reset SIGCHLD");
  install(SIGINT, on_interrupt);
  install(SIGTERM, on_interrupt);
  install(SIGHUP, on_interrupt);
  install(SIGPIPE, on_broken_pipe);
}

bool interrupt_requested() noexcept { return interrupt_count() != 0; }

unsigned interrupt_count() noexcept { return interrupts.load(std::memory_order_relaxed); }

detail::InterruptForwarding::InterruptForwarding(int pid) noexcept {
  forward_to.store(pid, std::memory_order_relaxed);
  if (interrupt_requested()) ::kill(pid, SIGTERM);
}

detail::InterruptForwarding::~InterruptForwarding() {
  forward_to.store(0, std::memory_order_relaxed);
}

int detail::forwarding_to() noexcept { return forward_to.load(std::memory_order_relaxed); }

void detail::forget_interrupts() noexcept {
  interrupts.store(0, std::memory_order_relaxed);
  forward_to.store(0, std::memory_order_relaxed);
}

}  // namespace platform
