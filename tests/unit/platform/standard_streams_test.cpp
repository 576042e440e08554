// Writing standard output past the C++ streams, driven through the child program in child.cpp,
// whose standard output is a pipe: read by run_captured, or one that nobody reads.

#include "platform/standard_streams.hpp"

#include <string>
#include <vector>

#include "child_protocol.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"

namespace {

platform::ProcessResult run_child(std::vector<std::string> args) {
  return harness::step("failed to run the child", [&] {
    return platform::run_captured_whole({VORN_TEST_CHILD, std::move(args), {}});
  });
}

}  // namespace

HARNESS_TEST(a_write_nobody_stops_reaches_the_reader_whole_and_in_order) {
  // Around the size of a piece a write is cut into, and several pieces.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64 * 1024},
                                 std::size_t{64 * 1024 + 1}, std::size_t{(3 << 20) + 17}}) {
    const auto result = run_child({"stoppable", std::to_string(size)});
    const auto context = "size " + std::to_string(size) + ": " + result.stderr_bytes;
    harness::require_eq(result.exit_code.value_or(-1), 0, context);
    harness::require_eq(result.stdout_bytes.size(), size, context);
    HARNESS_REQUIRE(result.stdout_bytes == child_protocol::flood_bytes(size, 1));
  }
}

HARNESS_TEST(a_stop_ends_a_write_that_a_reader_who_takes_nothing_holds_up) {
  const auto result = run_child({"stalled", "300"});
  harness::require_eq(result.stdout_bytes, std::string{"canceled"}, result.stderr_bytes);
  harness::require_eq(result.exit_code.value_or(-1), 0, result.stderr_bytes);
}
