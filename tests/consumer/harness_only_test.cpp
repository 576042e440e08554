// A suite that needs the harness alone: built by CMake through vorn::harness_main, and by
// scripts/test-consumer through `pkg-config --cflags --libs vorn-harness`.

#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"

HARNESS_TEST(a_suite_of_the_harness_alone_runs_its_checks) {
  const std::string greeting = "hello, " + std::string("alice");
  harness::require_contains(greeting, "alice");
  harness::require_eq(greeting.size(), 12U);
}
