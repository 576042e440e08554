// Times whole test processes: our harness at one and two threads against GoogleTest (which runs
// tests one at a time), on the same empty tests. Runs are interleaved and the medians compared.
//
// Usage: harness_bench [--json] [--quick | --rounds N]

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

// Milliseconds of one whole run of `program`; a failing run throws, as it times nothing useful.
double time_one_run(const char* program, const std::vector<std::string>& args) {
  const platform::ProcessSpec spec{
      platform::path_from_utf8(program), args, {{"HARNESS_TEST_THREADS", ""}}};
  platform::ProcessResult result;
  const double elapsed = bench::time_ms([&] { result = platform::run_captured(spec); });
  if (result.exit_code != 0) {
    throw std::runtime_error(std::string{program} + " failed:\n" + result.stdout_bytes +
                             result.stderr_bytes);
  }
  return elapsed;
}

std::vector<bench::Row> measure(int rounds) {
  const std::vector<std::function<double()>> contenders = {
      [] {
        return time_one_run(OURS_BIN, {"--test-threads", "1"});
      },
      [] {
        return time_one_run(OURS_BIN, {"--test-threads", "2"});
      },
      [] { return time_one_run(GTEST_BIN, {}); },
  };
  for (const auto& contender : contenders) contender();  // warm the caches
  const auto ms = bench::interleave(rounds, contenders);
  const double gtest = bench::median(ms[2]);
  return {
      {"harness_10k_tests_1_thread", bench::median(ms[0]), gtest, "ms", 1.2, bench::Better::lower},
      {"harness_10k_tests_2_threads", bench::median(ms[1]), gtest, "ms", 1.0, bench::Better::lower},
  };
}

void print_table(const std::vector<bench::Row>& rows, int rounds) {
  const double per_test = 1000.0 / TEST_COUNT;  // ms per run -> µs per test
  std::printf("%d empty tests per process, median of %d interleaved runs\n\n", TEST_COUNT, rounds);
  std::printf("%-28s %10s %10s %7s %8s %14s\n", "benchmark", "ours ms", "gtest ms", "ratio",
              "target", "us/test (ours)");
  for (const bench::Row& row : rows) {
    std::printf("%-28s %10.1f %10.1f %7.2f %8s %14.2f\n", row.name.c_str(), row.ours, row.anchor,
                bench::ratio(row), ("<= " + std::to_string(row.target).substr(0, 4)).c_str(),
                row.ours * per_test);
  }
  std::printf("\nGoogleTest: %.2f us per test\n", rows.front().anchor * per_test);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_driver(argc, argv, {"harness_bench", 11, 3}, measure, print_table);
}
