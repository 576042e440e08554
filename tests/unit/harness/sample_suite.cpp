// A small suite with one test of every kind of result, run as a child process by the harness's
// own tests. Its table is sorted by name, like every registry.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"

namespace {

std::thread::id main_thread;

void passes() {}

// With HARNESS_SAMPLE_RAW_OUTPUT set, the test also writes below the C++ streams: with printf,
// from a thread it starts, and from a child process that shares its standard streams.
void captured_and_passes() {
  std::cout << "output of a passing test\n";
  if (const char* raw = std::getenv("HARNESS_SAMPLE_RAW_OUTPUT"); raw == nullptr || *raw == '\0') {
    return;
  }
  std::printf("printf output\n");
  std::thread([] {
    std::cout << "thread output\n";
    std::fprintf(stderr, "thread error output\n");
  }).join();
  const int status = platform::run_inherited(
      {platform::current_executable(), {}, {{"HARNESS_SAMPLE_CHILD", "1"}}});
  HARNESS_REQUIRE(status == 0);
}

void expected_failure_any() { harness::fail("any failure will do"); }

void expected_failure_message() { throw std::runtime_error("disk full"); }

void expected_failure_wrong_message() { throw std::runtime_error("network down"); }

// With HARNESS_SAMPLE_HOSTILE set, the failing test writes and fails with this instead, so
// that report readers are checked against what a report must survive: noncharacters, control
// characters (NUL too), the end of a CDATA section, bytes that are not UTF-8, and text beyond
// ASCII.
constexpr char kHostileText[] =
    "U+FFFE \xEF\xBF\xBE U+FFFF \xEF\xBF\xBF U+FDD0 \xEF\xB7\x90 U+10FFFF \xF4\x8F\xBF\xBF "
    "controls \x01\x08\x0B\x0C\x1B[31m\x7F\xC2\x85 nul \0 cdata ]]> <![CDATA[ x ]]> "
    "stray \xC3 \x80 \xFF surrogate \xED\xA0\x80 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC "
    "\xF0\x9F\x98\x80";
const std::string kHostile(kHostileText, sizeof kHostileText - 1);

void fails_with_markup() {
  if (const char* hostile = std::getenv("HARNESS_SAMPLE_HOSTILE"); hostile && *hostile != '\0') {
    std::cout << kHostile;
    std::cerr << kHostile;
    harness::fail(kHostile);
  }
  std::cout << "output of the failing test\n";
  std::cerr << "error output of the failing test\n";
  harness::fail("broken <on> purpose & \"quoted\"");
}

void ignored_with_reason() { std::cout << "the ignored test ran\n"; }

// The two rendezvous tests pass only when they run at the same time.
std::atomic<int> arrived{0};

void rendezvous() {
  ++arrived;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived.load() < 2) {
    if (std::chrono::steady_clock::now() > give_up) harness::fail("the other test never ran");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

harness::Outcome returns_failed_outcome() { return harness::Outcome::fail("outcome says no"); }

void runs_off_main_thread() { HARNESS_REQUIRE(std::this_thread::get_id() != main_thread); }

void throws_non_std() { throw 42; }

void throws_std() { throw std::runtime_error("std failure text"); }

using harness::ExpectedFailure;

constexpr harness::TestDescriptor row(const char* name, harness::TestBody body, unsigned line,
                                      ExpectedFailure expected = {},
                                      const char* ignore_reason = nullptr) {
  return {name,          ignore_reason != nullptr,
          ignore_reason, "tests/unit/harness/sample_suite.cpp",
          line,          5,
          line,          5 + static_cast<unsigned>(std::char_traits<char>::length(name)),
          expected,      harness::TestKind::integration,
          body};
}

constexpr ExpectedFailure kAny{ExpectedFailure::Kind::any, nullptr};
constexpr ExpectedFailure kDisk{ExpectedFailure::Kind::message_contains, "disk"};

const harness::TestDescriptor kTests[] = {
    row("captured_and_passes", &harness::adapt<&captured_and_passes>, 101),
    row("expected_failure_any", &harness::adapt<&expected_failure_any>, 102, kAny),
    row("expected_failure_but_passes", &harness::adapt<&passes>, 103, kAny),
    row("expected_failure_message", &harness::adapt<&expected_failure_message>, 104, kDisk),
    row("expected_failure_wrong_message", &harness::adapt<&expected_failure_wrong_message>, 105,
        kDisk),
    row("fails_with_markup", &harness::adapt<&fails_with_markup>, 106),
    row("ignored_with_reason", &harness::adapt<&ignored_with_reason>, 107, {}, "waits for a fix"),
    row("passes", &harness::adapt<&passes>, 108),
    row("rendezvous_first", &harness::adapt<&rendezvous>, 109),
    row("rendezvous_second", &harness::adapt<&rendezvous>, 110),
    row("returns_failed_outcome", &returns_failed_outcome, 111),
    row("runs_off_main_thread", &harness::adapt<&runs_off_main_thread>, 112),
    row("throws_non_std", &harness::adapt<&throws_non_std>, 113),
    row("throws_std", &harness::adapt<&throws_std>, 114),
};

bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

// With HARNESS_SAMPLE_BANNER set, main buffers a line before the run; with HARNESS_SAMPLE_THREAD
// set, a thread runs while the run starts. The child says whether it sees the guard's variable.
int main() {
  if (is_set("HARNESS_SAMPLE_CHILD")) {
    std::printf("child output\n");
    if (is_set("HARNESS_EVENT_FILE")) std::printf("child sees HARNESS_EVENT_FILE\n");
    return 0;
  }
  main_thread = std::this_thread::get_id();
  if (is_set("HARNESS_SAMPLE_BANNER")) std::printf("banner of the suite\n");
  if (is_set("HARNESS_SAMPLE_THREAD")) {
    std::thread([] { std::this_thread::sleep_for(std::chrono::minutes(1)); }).detach();
  }
  harness::run_tests(kTests, std::size(kTests));
}
