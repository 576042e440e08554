// Interrupt and termination requests become a flag instead of ending the process.

#include "platform/interrupt.hpp"

#include <csignal>

#include "harness/check.hpp"
#include "harness/harness.hpp"

HARNESS_TEST(interrupt_and_termination_requests_set_the_flag) {
  platform::catch_interrupts();
  platform::catch_interrupts();  // a second call changes nothing
  HARNESS_REQUIRE(!platform::interrupt_requested());
  for (int signal : {SIGINT, SIGTERM}) {
    // Uncaught, either would end this test process here.
    HARNESS_REQUIRE(std::raise(signal) == 0);
    HARNESS_REQUIRE(platform::interrupt_requested());
  }
}
