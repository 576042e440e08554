// Times whole test processes: our harness at one and two threads against GoogleTest (which runs
// tests one at a time), on the same empty tests, and what the crash guard (the tests in a child
// process) costs against the same runs in one process (HARNESS_GUARD=0). Runs are interleaved
// and the medians compared. Beside them, an isolated run (each test in a process of its own)
// against a bare loop that starts the same executable once per test, as the isolated run does,
// and waits for it. And, in this process, 10,000 passing require_eq and expect_eq checks against
// the same comparisons in a bare if.
//
// Usage: harness_bench [--json] [--quick | --rounds N]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.hpp"
#include "harness/check.hpp"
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
  // Against GoogleTest: within 5 % of what the harness measured before its run policy and
  // scheduler were rewritten (0.18 and 0.19 on the same machine).
  return {
      {"harness_10k_tests_1_thread", guarded_1, gtest, "ms", 0.19, bench::Better::lower},
      {"harness_10k_tests_2_threads", guarded_2, gtest, "ms", 0.20, bench::Better::lower},
      {"harness_2_threads_vs_1", guarded_2, guarded_1, "ms", 1.0, bench::Better::lower},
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

// Milliseconds per test of a loop that forks this process once for each test the isolated run
// takes and waits for the copy, which ends at once: what a process per test costs at the least.
double time_bare_forks() {
  return bench::time_ms([] {
           for (int test = 0; test < kIsolatedTests; ++test) {
             const pid_t child = fork();
             if (child < 0) throw std::runtime_error("fork failed");
             if (child == 0) _exit(0);
             int status = 0;
             if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
               throw std::runtime_error("waiting for a forked copy failed");
             }
           }
         }) /
         kIsolatedTests;
}

// Isolated mode's cost per test against the bare loops', all one process at a time.
std::vector<bench::Row> measure_isolated(int rounds) {
  const platform::TempDir directory("harness-bench-");
  const std::filesystem::path events = directory.path() / "events";
  const std::string shard = "1/" + std::to_string(kIsolatedShard);
  const std::vector<std::function<double()>> contenders = {
      [&] {
        return time_one_run(OURS_BIN, {"--isolate", "--test-threads", "1", "--shard", shard}) /
               kIsolatedTests;
      },
      [&] { return time_bare_starts(events); },
      [] { return time_bare_forks(); },
  };
  for (const auto& contender : contenders) contender();
  const auto ms = bench::interleave(rounds, contenders);
  const double isolated = bench::median(ms[0]);
  return {
      {"harness_isolated_per_test", isolated, bench::median(ms[1]), "ms/test", 1.3,
       bench::Better::lower},
      {"harness_isolated_vs_fork", isolated, bench::median(ms[2]), "ms/test", 1.5,
       bench::Better::lower},
  };
}

// Checks a timed sample makes, and how many samples of each kind one run interleaves: far more
// than the whole-process rows, as a sample takes microseconds.
constexpr int kChecks = 10'000;
constexpr int kCheckRounds = 101;
// A sample makes the 10,000 checks this many times over, so that the clock sees more than its
// own resolution; the figure is per 10,000.
constexpr int kPasses = 20;

// What a hand-written check does when its values differ.
[[noreturn, gnu::noinline]] void bare_failure() { throw std::logic_error("values differ"); }

// Microseconds that 10,000 calls of `check` on the pairs of `left` and `right` take.
template <typename Check>
double time_checks(const std::vector<int>& left, const std::vector<int>& right, Check check) {
  return bench::time_ms([&] {
           for (int pass = 0; pass < kPasses; ++pass) {
             const int* a = left.data();
             const int* b = right.data();
             // The data is new to the optimiser on every pass: no pass can be folded away.
             asm volatile("" : "+r"(a), "+r"(b) : : "memory");
             for (int i = 0; i < kChecks; ++i) check(a[i], b[i]);
           }
         }) *
         1000.0 / kPasses;
}

std::vector<bench::Row> measure_checks() {
  std::vector<int> left(kChecks);
  for (int i = 0; i < kChecks; ++i) left[static_cast<std::size_t>(i)] = i * 7;
  const std::vector<int> right = left;
  const harness::FailureLog log;  // where expect_eq would record, as in a test
  const std::vector<std::function<double()>> contenders = {
      [&] { return time_checks(left, right, [](int a, int b) { harness::require_eq(a, b); }); },
      [&] { return time_checks(left, right, [](int a, int b) { harness::expect_eq(a, b); }); },
      [&] {
        return time_checks(left, right, [](int a, int b) {
          if (!(a == b)) [[unlikely]]
            bare_failure();
        });
      },
  };
  for (const auto& contender : contenders) contender();
  const auto us = bench::interleave(kCheckRounds, contenders);
  const double bare = bench::median(us[2]);
  return {
      {"harness_10k_require_eq", bench::median(us[0]), bare, "us", 1.5, bench::Better::lower},
      {"harness_10k_expect_eq", bench::median(us[1]), bare, "us", 1.5, bench::Better::lower},
  };
}

void print_checks(const std::vector<bench::Row>& rows) {
  std::printf("\n%d passing checks against a bare if, median of %d interleaved samples\n\n",
              kChecks, kCheckRounds);
  std::printf("%-28s %10s %10s %7s %8s\n", "benchmark", "ours us", "bare us", "ratio", "target");
  for (const bench::Row& row : rows) {
    std::printf("%-28s %10.2f %10.2f %7.2f %8s\n", row.name.c_str(), row.ours, row.anchor,
                bench::ratio(row), "<= 1.5");
  }
}

void print_isolated(const std::vector<bench::Row>& rows) {
  std::printf("\n%d tests, each in a process of its own, one at a time\n\n", kIsolatedTests);
  std::printf("%-28s %10s %10s %7s %8s\n", "benchmark", "ours ms", "bare ms", "ratio", "target");
  for (const bench::Row& row : rows) {
    std::printf("%-28s %10.3f %10.3f %7.2f %8s\n", row.name.c_str(), row.ours, row.anchor,
                bench::ratio(row), ("<= " + std::to_string(row.target).substr(0, 3)).c_str());
  }
  std::printf(
      "\nbare: the executable started per test (harness_isolated_per_test), this process "
      "forked per test (harness_isolated_vs_fork)\n");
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
      "\nanchor: GoogleTest (harness_10k_*), the run on one thread (harness_2_threads_vs_1), the "
      "same run without the guard (harness_guard_*)\nGoogleTest: %.2f us per test\n",
      rows.front().anchor * per_test);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_driver(
      argc, argv, {"harness_bench", 31, 3},
      [](int rounds) {
        std::vector<bench::Row> rows = measure(rounds);
        for (bench::Row& row : measure_isolated(rounds)) rows.push_back(std::move(row));
        for (bench::Row& row : measure_checks()) rows.push_back(std::move(row));
        return rows;
      },
      [](const std::vector<bench::Row>& rows, int rounds) {
        print_table({rows.begin(), rows.end() - 4}, rounds);
        print_isolated({rows.end() - 4, rows.end() - 2});
        print_checks({rows.end() - 2, rows.end()});
      });
}
