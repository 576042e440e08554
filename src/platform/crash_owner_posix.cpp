// The crash handlers of POSIX: they note a crash no test owns, then hand the signal back to what
// handled it before (the end of the process, or a sanitizer's report).

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "crash_note.hpp"
#include "platform/crash.hpp"

namespace platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What each of kCrashSignals did before; set once, before any of them is handled here.
struct sigaction previous[std::size(kCrashSignals)];
bool installed = false;

void note_and_hand_back(int signal, siginfo_t* info, void*) {
  detail::note_crash_if_unowned();
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  }
  // A fault happens again as this returns, to the handler before; a signal that was sent
  // (raise, abort, kill) is sent again, and arrives at once (SA_NODEFER).
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

}  // namespace

void note_unowned_crashes(std::uint32_t* note) noexcept {
  detail::set_unowned_note(note);
  if (note == nullptr || installed) return;
  installed = true;
  struct sigaction action = {};
  action.sa_sigaction = &note_and_hand_back;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &action, &previous[i]);
  }
}

}  // namespace platform
