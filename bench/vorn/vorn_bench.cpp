// vorn_bench: times the messenger side by side with its anchors, interleaved, and prints the
// medians as a table or, with --json, as {"benchmarks":[...]}.
// Usage: vorn_bench [--json] [--quick | --rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr double kDeliveryBudgetMs = 50;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A home of its own for the messenger, so nothing of the user's is read or written.
struct BenchHome {
  platform::TempDir dir{"vorn-bench-"};
  Env env() const {
    const auto home = platform::path_to_utf8(dir.path());
    return {{"HOME", home},
            {"USERPROFILE", home},
            {"ZEMBRA_HOME", platform::path_to_utf8(dir.path() / ".zembra")}};
  }
};

platform::ProcessResult run(const char* program, std::vector<std::string> args, Env env,
                            int expected_code = 0) {
  auto result = platform::run_captured({program, std::move(args), std::move(env)});
  if (result.exit_code != expected_code) {
    throw std::runtime_error(std::string{program} + " failed: " + result.stderr_bytes);
  }
  return result;
}

// Runs a process and returns how long it took, start to exit, in milliseconds.
double time_run(const char* program, std::vector<std::string> args, const Env& env) {
  return bench::time_ms([&] { run(program, std::move(args), env); });
}

bench::Row startup(int rounds) {
  BenchHome home;
  const auto ms =
      bench::interleave(rounds, {[&] { return time_run(VORN_EXE, {"list"}, home.env()); },
                                 [&] { return time_run(VORN_NOOP_EXE, {}, home.env()); }});
  return {"vorn_list_startup", bench::median(ms[0]), bench::median(ms[1]), "ms", 1.5,
          bench::Better::lower};
}

// The time from the start of `vorn send` until a listener that runs with --once has written the
// message and exited: an upper bound on the delivery latency. Its target is absolute, so the
// anchor is the budget itself, 50 ms; the send alone is timed too and printed beside.
bench::Row delivery(int rounds) {
  BenchHome home;
  const std::vector<std::string> listen = {"poll", "bench", "listen", "--once", "--pulse-interval",
                                           "600"};
  const auto ready = home.dir.path() / ".zembra" / "vornery" / "bench" / "ready";
  std::vector<double> ours;
  std::vector<double> send_alone;
  for (int i = 0; i < rounds; ++i) {
    platform::ProcessResult listened;
    std::thread listener([&] { listened = run(VORN_EXE, listen, home.env()); });
    while (!std::filesystem::exists(ready))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    run(VORN_EXE, {"send", "bench", "ping " + std::to_string(i)}, home.env());
    send_alone.push_back(millis_since(start));
    listener.join();
    ours.push_back(millis_since(start));
    if (listened.stdout_bytes.find("ping " + std::to_string(i)) == std::string::npos) {
      throw std::runtime_error("the listener did not print the message: " + listened.stdout_bytes);
    }
    // The next listener must not see this one's `ready` before it goes.
    while (std::filesystem::exists(ready))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "send_to_delivery: the send alone takes %.3f ms (median)\n",
               bench::median(send_alone));
  return {"send_to_delivery",  bench::median(ours), kDeliveryBudgetMs, "ms", 1.0,
          bench::Better::lower};
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_driver(argc, argv, {"vorn_bench", 100, 20}, [](int rounds) {
    return std::vector<bench::Row>{startup(rounds), delivery(std::max(1, rounds / 4))};
  });
}
