#pragma once
// Crashes: how one ended a child, and how one ends this process.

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

}  // namespace platform
