#pragma once
// A copy of the running program (POSIX fork) that runs in its place, and a child's tie to its
// parent's end.

#include <functional>
#include <optional>

#include "platform/inherited_process.hpp"

namespace platform {

/// Waits for a child that runs in this process's place and tells how it ended, as
/// run_in_our_place does; call it once, from any thread.
using WaitForChild = std::function<ProcessEnd()>;

/// Whether start_copy_in_our_place would start a copy now: never on Windows, which has no fork,
/// nor on POSIX while this process runs more than one thread (or its threads cannot be
/// counted), since the copy would hold only the calling one, with any lock another held locked
/// for ever. What this thread does not start cannot change the answer.
bool can_copy_this_process();

/// Starts a copy of this process that runs in its place (POSIX fork), so that a caller which
/// set up its work already need not start the program again: the copy calls `body`, then ends
/// as exit() with the status `body` returns ends a program (static destructors and atexit
/// handlers run, C stdio is flushed), without unwinding the stack it shares with the caller, so
/// nothing the caller's frames own is destroyed twice. An exception that escapes `body` ends the
/// copy through std::terminate. What this process has buffered in C stdio is flushed first. The
/// copy leads a process group of its own and is killed when this process ends (see
/// end_with_parent), with the signal handlers of this process but no stop
/// request counted (see interrupt.hpp); once the returned wait runs, stop requests are sent on
/// to it as run_in_our_place sends them. Returns nothing, having started nothing, where a copy
/// would not be sound (see can_copy_this_process); the caller then starts a new process. Throws
/// std::system_error ("fork") when the system refuses the copy.
std::optional<WaitForChild> start_copy_in_our_place(const std::function<int()>& body);

/// Makes this process, a child that a runner started, end when the thread that started it ends,
/// even when that thread's process is killed outright (Linux: PR_SET_PDEATHSIG with SIGKILL).
/// Does nothing on Windows, where run_in_our_place puts the child in a job that ends with its
/// parent. A copy started by start_copy_in_our_place does this itself.
void end_with_parent() noexcept;

}  // namespace platform
