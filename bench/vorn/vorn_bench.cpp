// vorn_bench: times the messenger side by side with its anchors, interleaved, and prints the
// medians as a table or, with --json, as {"benchmarks":[...]}.
// Usage: vorn_bench [--json] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr double kDeliveryBudgetMs = 50;

struct Result {
  std::string name;
  double ours;
  double anchor;
  std::string unit;
  double target;  ///< the highest acceptable ratio ours / anchor
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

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
  const auto start = Clock::now();
  run(program, std::move(args), env);
  return millis_since(start);
}

Result startup(int rounds) {
  BenchHome home;
  std::vector<double> ours;
  std::vector<double> anchor;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first, so that neither always runs on a warmer machine.
    if (i % 2) ours.push_back(time_run(VORN_EXE, {"list"}, home.env()));
    anchor.push_back(time_run(VORN_NOOP_EXE, {}, home.env()));
    if (!(i % 2)) ours.push_back(time_run(VORN_EXE, {"list"}, home.env()));
  }
  return {"vorn_list_startup", median(ours), median(anchor), "ms", 1.5};
}

// The time from the start of `vorn send` until a listener that runs with --once has written the
// message and exited: an upper bound on the delivery latency. Its target is absolute, so the
// anchor is the budget itself, 50 ms; the send alone is timed too and printed beside.
Result delivery(int rounds) {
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
               median(send_alone));
  return {"send_to_delivery", median(ours), kDeliveryBudgetMs, "ms", 1.0};
}

void print_table(const std::vector<Result>& results) {
  std::printf("%-20s %10s %10s %5s %7s  %s\n", "benchmark", "ours", "anchor", "unit", "ratio",
              "target");
  for (const auto& r : results) {
    std::printf("%-20s %10.3f %10.3f %5s %7.2f  <= %.2f\n", r.name.c_str(), r.ours, r.anchor,
                r.unit.c_str(), r.ours / r.anchor, r.target);
  }
}

void print_json(const std::vector<Result>& results) {
  std::printf("{\"benchmarks\":[");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    std::printf(
        "%s{\"name\":\"%s\",\"ours\":%.4f,\"anchor\":%.4f,\"unit\":\"%s\",\"ratio\":%.4f,"
        "\"target\":%.2f,\"better\":\"lower\"}",
        i ? "," : "", r.name.c_str(), r.ours, r.anchor, r.unit.c_str(), r.ours / r.anchor,
        r.target);
  }
  std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int rounds = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::cerr << "usage: vorn_bench [--json] [--rounds N]\n";
      return 64;
    }
  }
  try {
    const std::vector<Result> results = {startup(rounds), delivery(std::max(1, rounds / 4))};
    json ? print_json(results) : print_table(results);
  } catch (const std::exception& error) {
    std::cerr << "vorn_bench: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
