#pragma once
// Ctrl-C and termination requests, turned into a flag that a long-running loop polls.

namespace platform {

/// Starts catching interrupt and termination requests: from then on they no longer end the
/// process but set the flag that interrupt_requested() reads. POSIX catches SIGINT, SIGTERM and
/// SIGHUP (the handlers only store to a lock-free atomic, so they are async-signal-safe) and
/// also catches SIGPIPE without acting on it, so that writing to a reader that went away shows
/// as a failed write instead of ending the process; SIGCHLD, if it came ignored, gets its default
/// back, so that the children this process waits for are not reaped behind its back. Windows
/// catches console control events
/// (Ctrl-C, Ctrl-Break, closing the console) and the C runtime's SIGINT and SIGTERM. Caught
/// signals are reset to their defaults in any program this process starts or execs. Calling it
/// again does nothing more. Throws std::system_error when the handlers cannot be installed.
void catch_interrupts();

/// Whether an interrupt or termination request has arrived since catch_interrupts(). Safe to
/// call from any thread.
bool interrupt_requested() noexcept;

/// How many interrupt and termination requests have arrived since catch_interrupts(), so that
/// a caller can treat a repeated request as more urgent. Safe to call from any thread.
unsigned interrupt_count() noexcept;

}  // namespace platform
