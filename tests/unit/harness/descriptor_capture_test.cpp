// The capture of this process's standard output and error in JSON runs, with its read step
// injected: a real pipe rarely fails. The only test of its suite, since it takes over the
// process's descriptors 1 and 2.

#include "descriptor_capture.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

constexpr std::string_view kKept = "kept";

// Hands out kKept, then fails as the system would. Each stream has a reader thread of its own.
std::size_t read_once_then_fail(platform::StreamRedirect&, char* buffer, std::size_t size) {
  thread_local bool read = false;
  if (std::exchange(read, true)) {
    throw std::system_error(std::make_error_code(std::errc::io_error), "read captured output");
  }
  return kKept.copy(buffer, size);
}

}  // namespace

// A failed read is no end of the stream: what came before is kept, and the error names the
// stream, the step and the system's message, for the run to report.
HARNESS_TEST(a_failed_read_keeps_what_came_before_and_is_reported) {
  harness::DescriptorCapture capture(&read_once_then_fail);
  // A reader that stopped never reaches the mark a collect asks for: collecting must not wait
  // for it (a wait would never end).
  harness::CapturedOutput output = capture.collect();
  output.append(capture.finish());
  harness::require_eq(output.of(harness::StandardStream::out), std::string(kKept), "output");
  harness::require_eq(output.of(harness::StandardStream::err), std::string(kKept), "error");
  const std::vector<std::string> errors = capture.read_errors();
  const char* const streams[] = {"output", "error"};
  harness::require_eq(errors.size(), std::size(streams), "errors");
  for (std::size_t i = 0; i < errors.size(); ++i) {
    harness::require_eq(errors[i],
                        std::string("capture of standard ") + streams[i] +
                            " stopped: read captured output: " +
                            std::make_error_code(std::errc::io_error).message() +
                            "; what was written there afterwards is lost",
                        streams[i]);
  }
}
