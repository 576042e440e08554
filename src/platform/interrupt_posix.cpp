#include <signal.h>

#include <atomic>

#include "platform/interrupt.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

// A lock-free atomic is the one kind of shared state a signal handler may touch.
std::atomic<unsigned> interrupts{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupts.fetch_add(1, std::memory_order_relaxed); }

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
  install(SIGINT, on_interrupt);
  install(SIGTERM, on_interrupt);
  install(SIGHUP, on_interrupt);
  install(SIGPIPE, on_broken_pipe);
}

bool interrupt_requested() noexcept { return interrupt_count() != 0; }

unsigned interrupt_count() noexcept { return interrupts.load(std::memory_order_relaxed); }

}  // namespace platform
