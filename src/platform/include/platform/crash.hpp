#pragma once
// Crashes: how one ended a child, and how one ends this process.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/inherited_process.hpp"

namespace platform {

/// How a crash ended the child: the signal's or exception's name, what it means and, on
/// Windows, its code ("SIGSEGV (invalid memory access)"). Nothing when the child exited.
std::optional<std::string> crash_description(const ProcessEnd& end);

/// Makes a crash end this process at once, with no debugger, error dialog or crash report
/// started, in a way crash_description names. POSIX needs nothing for that: the signal ends the
/// process. Windows ends it with the code of the exception no handler took (a stack overflow
/// too, handled first on what stack is left), and abort() with 0xC0000409, as abort() in the
/// system's own C runtime does, instead of MinGW's exit status 3.
void end_quietly_on_crash() noexcept;

/// While alive, a crash on the calling thread is the crash of the work it runs (a test's
/// body); a crash on any thread that none covers (one a test started and left, the harness's
/// own) is noted first, once note_unowned_crashes named a place. Costs no system call.
class CrashOwner {
 public:
  CrashOwner() noexcept;
  ~CrashOwner();
  CrashOwner(const CrashOwner&) = delete;
  CrashOwner& operator=(const CrashOwner&) = delete;

 private:
  bool outer_;
};

/// Makes a crash on a thread that no CrashOwner covers set `*note` to 1 before the process ends,
/// the crash still ending it as before: `note` lies in memory another process reads afterwards
/// (a shared file), and must stay mapped while this process runs. POSIX: handlers for the
/// signals that crashes raise, which note, then hand the signal back to the action it had
/// before the first call (the process's end, or a sanitizer's report); Windows: the handlers
/// end_quietly_on_crash installs, so call that too. nullptr stops the noting (before `note` is
/// unmapped); the crash then ends the process as before.
void note_unowned_crashes(std::uint32_t* note) noexcept;

}  // namespace platform
