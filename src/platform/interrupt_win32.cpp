#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <mutex>

#include "platform/interrupt.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

std::atomic<unsigned> interrupts{0};

// Runs on a thread the system starts for the event. Returning TRUE keeps the process alive,
// except after a closed console, where the system ends it once the handler returns.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupts.fetch_add(1, std::memory_order_relaxed);
      return TRUE;
    default:
      return FALSE;
  }
}

// The C runtime's SIGINT and SIGTERM, as raise() delivers them. The runtime resets a handler
// to the default before calling it, so each call installs it again.
extern "C" void on_signal(int signal_number) {
  interrupts.fetch_add(1, std::memory_order_relaxed);
  std::signal(signal_number, on_signal);
}

void install() {
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    throw win32::last_error("install console control handler");
  }
  for (const int signal_number : {SIGINT, SIGTERM}) {
    if (std::signal(signal_number, on_signal) == SIG_ERR) {
      throw std::system_error(errno, std::generic_category(), "install signal handler");
    }
  }
}

std::once_flag installed;

}  // namespace

// Handlers are not inherited by the programs we start, so they begin with the defaults.
void catch_interrupts() { std::call_once(installed, install); }

bool interrupt_requested() noexcept { return interrupt_count() != 0; }

unsigned interrupt_count() noexcept { return interrupts.load(std::memory_order_relaxed); }

}  // namespace platform
