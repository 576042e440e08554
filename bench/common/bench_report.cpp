// bench_report: merges the {"benchmarks":[...]} lines of several drivers, read from standard
// input, into one table (and a line on the targets missed) or, with --json, one JSON object.
// Exits 3 when a row missed its target, 1 when the input is no driver's output.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench.hpp"

namespace {

constexpr int kTargetMissed = 3;

}  // namespace

int main(int argc, char** argv) {
  const bool json = argc == 2 && std::string_view{argv[1]} == "--json";
  if (argc > 1 && !json) {
    std::fprintf(stderr, "usage: bench_report [--json] < driver-output\n");
    return 2;
  }
  std::vector<bench::Row> rows;
  try {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      for (bench::Row& row : bench::parse_json(line)) rows.push_back(std::move(row));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_report: %s\n", error.what());
    return 1;
  }
  std::string missed;
  for (const bench::Row& row : rows) {
    if (!bench::meets_target(row)) missed += (missed.empty() ? "" : ", ") + row.name;
  }
  if (json) {
    bench::print_json(rows);
    if (!missed.empty()) std::fprintf(stderr, "bench_report: target missed: %s\n", missed.c_str());
  } else {
    bench::print_table(rows);
    std::printf("\n%s\n",
                missed.empty() ? "every target met" : ("target missed: " + missed).c_str());
  }
  // A missed target fails the run, so that a script or CI job running the benchmarks sees it.
  return missed.empty() ? 0 : kTargetMissed;
}
