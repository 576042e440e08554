// Where the exit of a process that runs tests for another stops, once for both platforms.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/process_copy.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {
namespace {

constexpr int kNoStatus = -1;
std::atomic<int> status_at_mark{kNoStatus};

// Runs after every handler registered after it, before every one registered before it.
void stop_at_mark() {
  const int status = status_at_mark.load();
  // An exit that did not come through exit_to_mark (a test's exit(3)) keeps its status only if
  // it goes on as it began.
  if (status == kNoStatus) return;
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check that a sanitized build runs at exit, registered before the mark.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace

void set_exit_mark() noexcept { std::atexit(stop_at_mark); }

void exit_to_mark(int status) noexcept {
  status_at_mark.store(status);
  std::exit(status);
}

}  // namespace platform
