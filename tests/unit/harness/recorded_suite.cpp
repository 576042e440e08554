// Tests that record failures with expect_* checks and go on, which recorded_failures_test runs
// and reads the reports of. Each check that fails carries a "line:NAME" mark that the reading
// test finds its line by.

#include <iostream>
#include <stdexcept>

#include "harness/check.hpp"
#include "harness/harness.hpp"

HARNESS_TEST(records_two_then_a_require_ends_it) {
  harness::expect_eq(1, 2, "first");        // line:first
  harness::expect_contains("abc", "x");     // line:second
  harness::require(false, "the last one");  // line:third
  std::cout << "not reached\n";
}

HARNESS_TEST(records_one_and_returns) {
  harness::expect_lt(2, 1);  // line:only
  std::cout << "went on\n";
}

HARNESS_TEST(records_one_then_throws) {
  HARNESS_EXPECT_THAT(1 + 1 == 3);  // line:before_throw
  throw std::runtime_error("boom");
}

HARNESS_TEST(expects_that_hold) { harness::expect_eq(1, 1); }
