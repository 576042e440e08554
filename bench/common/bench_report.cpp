// bench_report: merges the {"benchmarks":[...]} lines of several drivers, read from standard
// input, into one table (and a line on the targets missed) or, with --json, one JSON object.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "bench.hpp"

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
  if (json) {
    bench::print_json(rows);
    return 0;
  }
  bench::print_table(rows);
  std::string missed;
  for (const bench::Row& row : rows) {
    if (!bench::meets_target(row)) missed += (missed.empty() ? "" : ", ") + row.name;
  }
  std::printf("\n%s\n", missed.empty() ? "every target met" : ("target missed: " + missed).c_str());
  return 0;
}
