// The crash handlers of POSIX: they note a crash no test owns, then let the signal end the
// process as it would have without them.

#include <signal.h>

#include <cstdint>

#include "crash_note.hpp"
#include "platform/crash.hpp"

namespace platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The action was reset on entry (SA_RESETHAND), and the signal is not blocked (SA_NODEFER): the
// signal raised again ends the process with it.
void note_and_end(int signal) {
  detail::note_crash_if_unowned();
  ::raise(signal);
}

}  // namespace

void note_unowned_crashes(std::uint32_t* note) noexcept {
  detail::set_unowned_note(note);
  if (note == nullptr) return;
  struct sigaction action = {};
  action.sa_handler = &note_and_end;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCrashSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace platform
