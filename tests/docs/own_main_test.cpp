// The example of a suite with its own main in docs/writing-tests.md, built and run as a suite
// of its own.

// example: own main
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

std::string server = "localhost";

HARNESS_TEST(names_a_server) { harness::require(!server.empty(), "a server is named"); }

}  // namespace

int main() {
  const harness::SuiteOption options[] = {
      {"--server", "HOST", "the server the tests talk to (default: localhost)",
       [](std::string_view host) { server = host; }},
  };
  // Set up what every test needs here...
  const int status = harness::run_registered(options);
  // ...and tear it down here: this runs once, in this process, whatever the tests did.
  return status;
}
// end
