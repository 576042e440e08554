// A suite with a main of its own: an option of its own, an atexit handler registered before
// the run and a line written after it, both to the file OWN_MAIN_RECORD names, so that
// runner_test can tell in how many processes each ran; each start of the executable is noted
// in the file OWN_MAIN_STARTS names. OWN_MAIN_THREAD=1 keeps a thread running through the run,
// so that a run cannot copy this process and starts it again instead.

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

std::string greeting = "hello";

void append_line(const char* variable, const std::string& line) {
  if (const char* file = std::getenv(variable)) std::ofstream(file, std::ios::app) << line << '\n';
}

void record(const std::string& line) { append_line("OWN_MAIN_RECORD", line); }

[[maybe_unused]] const bool start_noted = [] {
  append_line("OWN_MAIN_STARTS", "start");
  return true;
}();

// Set by the one test that runs in a process: a second attempt that finds it set ran in a
// process that an earlier attempt had changed.
bool attempt_ran_here = false;

HARNESS_TEST(passes) {}

HARNESS_TEST(fails_with_the_greeting) { harness::fail("greeting: " + greeting); }

// Isolated runs only: every attempt starts from the state the run chose its tests in.
HARNESS_TEST(starts_afresh) {
  if (attempt_ran_here) harness::fail("an earlier attempt ran in this process");
  attempt_ran_here = true;
}

}  // namespace

int main() {
  std::atexit([] { record("atexit"); });
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread bystander;
  if (const char* thread = std::getenv("OWN_MAIN_THREAD"); thread && std::string(thread) == "1") {
    bystander = std::thread([&] {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return finished; });
    });
  }
  const harness::SuiteOption options[] = {
      {"--greeting", "TEXT", "what the failing test says", [](std::string_view text) {
         if (text.empty()) throw std::invalid_argument("must not be empty");
         greeting = text;
       }}};
  const int status = harness::run_registered(options);
  if (bystander.joinable()) {
    {
      const std::lock_guard lock(mutex);
      finished = true;
    }
    done.notify_one();
    bystander.join();
  }
  record("after the run: " + std::to_string(status));
  return status;
}
