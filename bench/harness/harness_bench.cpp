// Times whole test processes: our harness at one and two threads against GoogleTest (which runs
// tests one at a time), on the same empty tests, and what the crash guard (the tests in a child
// process) costs against the same runs in one process (HARNESS_GUARD=0). Runs are interleaved
// and the medians compared. Beside them, an isolated run (each test in a process of its own)
// against a bare loop that starts the same executable once per test, as the isolated run does,
// and waits for it.
//
// Usage: harness_bench [--json] [--quick | --rounds N]

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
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

// The isolated run takes every ISOLATED_SHARD-th test.
constexpr int kIsolatedShard = 50;
constexpr int kIsolatedTests = TEST_COUNT / kIsolatedShard;

// Milliseconds per test of a loop that starts the executable once for each test the isolated
// run takes, told which one to run as the isolated run tells it, one at a time.
double time_bare_starts(const std::filesystem::path& events) {
  std::vector<platform::ProcessSpec> specs;
  for (int test = 0; test < kIsolatedTests; ++test) {
    specs.push_back({platform::path_from_utf8(OURS_BIN),
                     {},
                     {{"HARNESS_EVENT_FILE", platform::path_to_utf8(events)},
                      {"HARNESS_ISOLATED_ROW", std::to_string(test * kIsolatedShard)}}});
  }
  const double elapsed = bench::time_ms([&] {
    for (const platform::ProcessSpec& spec : specs) {
      if (platform::run_captured(spec).exit_code != 0) {
        throw std::runtime_error(std::string{OURS_BIN} + " failed to run one test");
      }
    }
  });
  return elapsed / kIsolatedTests;
}

// Isolated mode's cost per test against the bare loop's, both one process at a time.
bench::Row measure_isolated(int rounds) {
  const platform::TempDir directory("harness-bench-");
  const std::filesystem::path events = directory.path() / "events";
  const std::string shard = "1/" + std::to_string(kIsolatedShard);
  const std::vector<std::function<double()>> contenders = {
      [&] {
        return time_one_run(OURS_BIN, {"--isolate", "--test-threads", "1", "--shard", shard}) /
               kIsolatedTests;
      },
      [&] { return time_bare_starts(events); },
  };
  for (const auto& contender : contenders) contender();
  const auto ms = bench::interleave(rounds, contenders);
  return {"harness_isolated_per_test", bench::median(ms[0]), bench::median(ms[1]), "ms/test", 1.3,
          bench::Better::lower};
}

void print_isolated(const bench::Row& row) {
  std::printf("\n%d tests, each in a process of its own, one at a time\n\n", kIsolatedTests);
  std::printf("%-28s %10s %10s %7s %8s\n", "benchmark", "ours ms", "bare ms", "ratio", "target");
  std::printf("%-28s %10.3f %10.3f %7.2f %8s\n", row.name.c_str(), row.ours, row.anchor,
              bench::ratio(row), "<= 1.3");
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
  return bench::run_driver(
      argc, argv, {"harness_bench", 11, 3},
      [](int rounds) {
        std::vector<bench::Row> rows = measure(rounds);
        rows.push_back(measure_isolated(rounds));
        return rows;
      },
      [](const std::vector<bench::Row>& rows, int rounds) {
        print_table({rows.begin(), rows.end() - 1}, rounds);
        print_isolated(rows.back());
      });
}
