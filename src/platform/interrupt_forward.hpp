#pragma once
// Passing stop requests on to a child that runs in this process's place. Private to the
// platform layer (POSIX bodies only).

namespace platform::detail {

/// While alive, every interrupt or termination request that catch_interrupts() catches is also
/// sent, as the same signal, to process `pid`; one that arrived before is sent as SIGTERM at
/// once. Without catch_interrupts() the signals end this process as before, and nothing is sent.
class InterruptForwarding {
 public:
  explicit InterruptForwarding(int pid) noexcept;
  ~InterruptForwarding();
  InterruptForwarding(const InterruptForwarding&) = delete;
  InterruptForwarding& operator=(const InterruptForwarding&) = delete;
};

/// The process that InterruptForwarding sends stop requests to now; 0 for none.
int forwarding_to() noexcept;

/// In a copy of this process (fork): forgets the stop requests counted and the child they were
/// sent on to, both the original's, while the copy keeps the handlers.
void forget_interrupts() noexcept;

}  // namespace platform::detail
