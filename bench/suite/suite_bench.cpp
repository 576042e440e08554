// suite_bench: the integration suite's wall time at two threads against its floor, the longest
// of its tests run alone. Each round runs the whole suite and then every test by itself
// (interleaved, turn by turn); the suite's median is compared with the highest test median.
// Usage: suite_bench [--json] [--quick | --rounds N]

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

constexpr double kTarget = 1.2;

// One run of the suite with `args`; throws when it fails, as a failing run times nothing useful.
void run_suite(std::vector<std::string> args) {
  // The thread count is given on the command line; the variable must not override a default.
  const platform::ProcessSpec spec{
      platform::path_from_utf8(SUITE_EXE), std::move(args), {{"HARNESS_TEST_THREADS", ""}}};
  const auto result = platform::run_captured(spec);
  if (result.exit_code != 0) {
    throw std::runtime_error("the suite failed:\n" + result.stdout_bytes + result.stderr_bytes);
  }
}

std::vector<std::string> test_names() {
  const auto result = platform::run_captured_whole(
      {platform::path_from_utf8(SUITE_EXE), {"--list", "--format", "json"}, {}});
  if (result.exit_code != 0) throw std::runtime_error("cannot list the suite's tests");
  std::vector<std::string> names;
  for (const auto& test : nlohmann::json::parse(result.stdout_bytes)) {
    names.push_back(test.at("name").get<std::string>());
  }
  if (names.empty()) throw std::runtime_error("the suite lists no test");
  return names;
}

std::vector<bench::Row> measure(int rounds) {
  const auto names = test_names();
  std::vector<std::function<double()>> contenders = {[] {
    return bench::time_ms([] { run_suite({"--test-threads", "2"}); });
  }};
  for (const auto& name : names) {
    contenders.push_back([&name] { return bench::time_ms([&] { run_suite({"--exact", name}); }); });
  }
  const auto times = bench::interleave(rounds, contenders);
  std::size_t longest = 1;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (bench::median(times[i]) > bench::median(times[longest])) longest = i;
  }
  std::fprintf(stderr, "suite_wall_2_threads: the floor is %s alone\n", names[longest - 1].c_str());
  return {{"suite_wall_2_threads", bench::median(times[0]), bench::median(times[longest]), "ms",
           kTarget, bench::Better::lower}};
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_driver(argc, argv, {"suite_bench", 7, 2}, measure);
}
