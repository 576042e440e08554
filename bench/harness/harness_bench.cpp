// Times whole test processes: our harness at one and two threads against GoogleTest (which runs
// tests one at a time), on the same empty tests, and what the crash guard (the tests in a child
// process) costs against the same runs in one process (HARNESS_GUARD=0). Runs are interleaved
// and the medians compared.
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
double time_one_run(const char* program, const std::vector<std::string>& args,
                    const std::string& guard = "") {
  const platform::ProcessSpec spec{platform::path_from_utf8(program),
                                   args,
                                   {{"HARNESS_TEST_THREADS", ""}, {"HARNESS_GUARD", guard}}};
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
      [] {
        return time_one_run(OURS_BIN, {"--test-threads", "1"}, "0");
      },
      [] {
        return time_one_run(OURS_BIN, {"--test-threads", "2"}, "0");
      },
  };
  for (const auto& contender : contenders) contender();  // warm the caches
  const auto ms = bench::interleave(rounds, contenders);
  const double gtest = bench::median(ms[2]);
  const double guarded_1 = bench::median(ms[0]);
  const double guarded_2 = bench::median(ms[1]);
  return {
      {"harness_10k_tests_1_thread", guarded_1, gtest, "ms", 1.2, bench::Better::lower},
      {"harness_10k_tests_2_threads", guarded_2, gtest, "ms", 1.0, bench::Better::lower},
      {"harness_guard_10k_1_thread", guarded_1, bench::median(ms[3]), "ms", 1.05,
       bench::Better::lower},
      {"harness_guard_10k_2_threads", guarded_2, bench::median(ms[4]), "ms", 1.05,
       bench::Better::lower},
  };
}

void print_table(const std::vector<bench::Row>& rows, int rounds) {
  const double per_test = 1000.0 / TEST_COUNT;  // ms per run -> µs per test
  std::printf("%d empty tests per process, median of %d interleaved runs\n\n", TEST_COUNT, rounds);
  std::printf("%-28s %10s %10s %7s %8s %14s\n", "benchmark", "ours ms", "anchor ms", "ratio",
              "target", "us/test (ours)");
  for (const bench::Row& row : rows) {
    std::printf("%-28s %10.1f %10.1f %7.2f %8s %14.2f\n", row.name.c_str(), row.ours, row.anchor,
                bench::ratio(row), ("<= " + std::to_string(row.target).substr(0, 4)).c_str(),
                row.ours * per_test);
  }
  std::printf(
      "\nanchor: GoogleTest (harness_10k_*), the same run without the guard "
      "(harness_guard_*)\nGoogleTest: %.2f us per test\n",
      rows.front().anchor * per_test);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_driver(argc, argv, {"harness_bench", 11, 3}, measure, print_table);
}
