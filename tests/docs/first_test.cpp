// The examples of docs/writing-tests.md, built and run with the other suites: the page quotes
// these files, and quoted_examples_test checks that every block it quotes is still here.

// example: first test
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"

std::string greet(const std::string& name) { return "hello, " + name; }

HARNESS_TEST(greets_by_name) {
  harness::require_eq(greet("ada"), "hello, ada");
  harness::require_contains(greet("ada"), "ada", "the greeting");
}
// end
