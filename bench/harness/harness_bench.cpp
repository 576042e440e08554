// Times whole test processes: our harness at one and two threads against GoogleTest (which runs
// tests one at a time), on the same empty tests. Runs are interleaved and the medians compared.
//
// Usage: harness_bench [--json] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

struct Contender {
  const char* program;
  std::vector<std::string> args;
  std::vector<double> milliseconds;
};

double time_one_run(const Contender& contender) {
  const platform::ProcessSpec spec{
      platform::path_from_utf8(contender.program), contender.args, {{"HARNESS_TEST_THREADS", ""}}};
  const auto start = std::chrono::steady_clock::now();
  const auto result = platform::run_captured(spec);
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  if (result.exit_code != 0) {
    std::fprintf(stderr, "%s failed:\n%s%s", contender.program, result.stdout_bytes.c_str(),
                 result.stderr_bytes.c_str());
    std::exit(1);
  }
  return elapsed.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Row {
  std::string name;
  double ours;
  double anchor;
  double target;  // the highest acceptable ratio
};

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int rounds = 11;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--json] [--rounds N]\n", argv[0]);
      return 2;
    }
  }

  Contender contenders[] = {
      {OURS_BIN, {"--test-threads", "1"}, {}},
      {OURS_BIN, {"--test-threads", "2"}, {}},
      {GTEST_BIN, {}, {}},
  };
  for (Contender& contender : contenders) time_one_run(contender);  // warm the caches
  for (int round = 0; round < rounds; ++round) {
    for (Contender& contender : contenders) {
      contender.milliseconds.push_back(time_one_run(contender));
    }
  }
  const double gtest = median(contenders[2].milliseconds);
  const Row rows[] = {
      {"harness_10k_tests_1_thread", median(contenders[0].milliseconds), gtest, 1.2},
      {"harness_10k_tests_2_threads", median(contenders[1].milliseconds), gtest, 1.0},
  };

  if (json) {
    std::printf("{\"benchmarks\":[");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const Row& row = rows[i];
      std::printf(
          "%s{\"name\":\"%s\",\"ours\":%.3f,\"anchor\":%.3f,\"unit\":\"ms\",\"ratio\":%.3f,"
          "\"target\":%.2f,\"better\":\"lower\"}",
          i == 0 ? "" : ",", row.name.c_str(), row.ours, row.anchor, row.ours / row.anchor,
          row.target);
    }
    std::printf("]}\n");
    return 0;
  }
  const double per_test = 1000.0 / TEST_COUNT;  // ms per run -> µs per test
  std::printf("%d empty tests per process, median of %d interleaved runs\n\n", TEST_COUNT, rounds);
  std::printf("%-28s %10s %10s %7s %8s %14s\n", "benchmark", "ours ms", "gtest ms", "ratio",
              "target", "us/test (ours)");
  for (const Row& row : rows) {
    std::printf("%-28s %10.1f %10.1f %7.2f %8s %14.2f\n", row.name.c_str(), row.ours, row.anchor,
                row.ours / row.anchor, ("<= " + std::to_string(row.target).substr(0, 4)).c_str(),
                row.ours * per_test);
  }
  std::printf("\nGoogleTest: %.2f us per test\n", gtest * per_test);
  return 0;
}
