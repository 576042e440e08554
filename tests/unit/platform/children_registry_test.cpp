// The registry of run_captured's children, driven directly: an interrupt must reach a child
// whatever moment of its start it comes at. A suite of its own, as an interrupt reaches every
// child this process runs.

#include "children_registry.hpp"

#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/children.hpp"

HARNESS_TEST(an_interrupt_between_registration_and_start_stops_the_child_once_started) {
  struct Case {
    const char* name;
    bool interrupt_before_start;
    int requests;  // interrupts that reach the child
  };
  const Case cases[] = {
      {"before the start", true, 1},
      {"after the start", false, 1},
  };
  for (const Case& c : cases) {
    int interrupted = 0;
    int ended = 0;
    platform::detail::ChildRegistration registration("start the child");
    if (c.interrupt_before_start) platform::interrupt_all_children();
    registration.attach(
        1, [&] { ++ended; }, [&] { ++interrupted; });
    if (!c.interrupt_before_start) platform::interrupt_all_children();
    harness::require_eq(interrupted, c.requests, std::string(c.name) + ": stop requests");
    harness::require_eq(ended, 0, std::string(c.name) + ": ended");
  }
}

HARNESS_TEST(an_interrupt_ends_a_child_that_cannot_be_asked_to_stop) {
  int ended = 0;
  platform::detail::ChildRegistration registration("start the child");
  platform::interrupt_all_children();
  registration.attach(1, [&] { ++ended; }, {});
  harness::require_eq(ended, 1, "ended once started");
}
