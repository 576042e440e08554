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

/// Starts `spec` as run_in_our_place does and returns its wait, for a caller that must know the
/// child holds its standard streams before it changes its own.
WaitForChild start_in_our_place(const ProcessSpec& spec);

/// Whether start_copy_in_our_place would start a copy now: never on Windows, which has no fork,
/// nor on POSIX while this process runs more than one thread (or its threads cannot be
/// counted), since the copy would hold only the calling one, with any lock another held locked
/// for ever. What this thread does not start cannot change the answer.
bool can_copy_this_process();

/// Starts a copy of this process that runs in its place (POSIX fork), so that a caller which
/// set up its work already need not start the program again: the copy calls `body`, then ends
/// with the status `body` returns as exit_to_mark ends, past a mark set as it starts: neither is
/// the stack it shares with the caller unwound, nor do the caller's atexit handlers and static
/// destructors run twice (they are the original's, which runs them when it ends); those that
/// `body` registers run. An exception that escapes
/// `body` ends the copy through std::terminate. What this process has buffered in C stdio is
/// flushed first. The copy leads a process group of its own and is killed when this process ends
/// (see end_with_parent), with the signal handlers of this process but no stop request counted (see
/// interrupt.hpp); once the returned wait runs, stop requests are sent on to it as run_in_our_place
/// sends them. Returns nothing, having started nothing, where a copy would not be sound (see
/// can_copy_this_process); the caller then starts a new process. Throws std::system_error ("fork")
/// when the system refuses the copy.
std::optional<WaitForChild> start_copy_in_our_place(const std::function<int()>& body);

/// For a process that does its part of a run for the process that started it: marks the atexit
/// handlers (and the destructors of static objects) that exist now as that process's, which
/// exit_to_mark then skips, so that they run once, in that process. Call it once.
void set_exit_mark() noexcept;

/// Exits with `status` as exit() does, running the atexit handlers and static destructors
/// registered since set_exit_mark (a test's own), and then, with C stdio flushed (and in a build
/// with AddressSanitizer, its leak check run), ends without those registered before it.
[[noreturn]] void exit_to_mark(int status) noexcept;

/// Makes this process, a child that a runner started, end when the thread that started it ends,
/// even when that thread's process is killed outright (Linux: PR_SET_PDEATHSIG with SIGKILL).
/// Does nothing on Windows, where run_in_our_place, and run_captured after adopt_orphans, put the
/// child in a job that ends with its parent. A copy started by start_copy_in_our_place does this
/// itself.
void end_with_parent() noexcept;

}  // namespace platform
