/*
 * Carries a benchmark from the command line to its printed result. run_driver parses the
 * arguments, passes the round count to the driver's measure callback and prints the rows it
 * returns. The callbacks build those rows from interleave, which collects the samples, and median,
 * which reduces them to one figure. print_json and parse_json are two ends of one format, so a key
 * or word changed in one must change in the other.
 */
#include "bench.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "text/option_table.hpp"

namespace bench {
namespace {

// Six significant digits: more only repeats the noise of the measurement.
double rounded(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return std::strtod(text, nullptr);
}

const char* to_string(Better better) { return better == Better::lower ? "lower" : "higher"; }

// A malformed command line of a driver; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The setters keep references to json, rounds, help and driver, so all four must outlive the
// returned options. --quick and --rounds write the same rounds variable.
std::vector<text::Option> driver_options(const Driver& driver, bool& json, int& rounds,
                                         bool& help) {
  std::vector<text::Option> options = {
      {"--json", "", "", "print {\"benchmarks\":[...]} instead of a table",
       [&json](std::string_view) { json = true; }},
      {"--quick", "", "", "run fewer rounds",
       [&rounds, &driver](std::string_view) { rounds = driver.quick_rounds; }},
      {"--rounds", "", "N", "run N rounds",
       [&rounds](std::string_view value) {
         const auto [end, error] =
             std::from_chars(value.data(), value.data() + value.size(), rounds);
         // Comparing end with the end of the value rejects trailing text: "12x" parses as 12 but
         // stops at the x. "0" has already been stored in rounds when the throw comes, which is
         // harmless because run_driver then returns without measuring.
         if (error != std::errc{} || end != value.data() + value.size() || rounds < 1) {
           throw UsageError("--rounds must be a whole number from 1, got '" + std::string(value) +
                            "'");
         }
       }},
      {"--help", "", "", "show this text", [&help](std::string_view) { help = true; }},
  };
  options.insert(options.end(), driver.options.begin(), driver.options.end());
  return options;
}

}  // namespace

double ratio(const Row& row) { return row.ours / row.anchor; }

bool meets_target(const Row& row) {
  // Both bounds are inclusive. A NaN ratio (0 / 0) fails either comparison and so counts as a
  // miss.
  return row.better == Better::lower ? ratio(row) <= row.target : ratio(row) >= row.target;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5. With no values, mid - 1 would
  // wrap around, hence the precondition.
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double time_ms(const std::function<void()>& action) {
  // steady_clock is monotonic, so a change of the system time cannot distort the result.
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::vector<std::vector<double>> interleave(
    int rounds, const std::vector<std::function<double()>>& contenders) {
  std::vector<std::vector<double>> results(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
      // With three contenders round 0 runs 0, 1, 2 and round 1 runs 2, 1, 0. Results are filed
      // under which, not turn, so callers can index them by contender.
      const std::size_t which = round % 2 == 0 ? turn : contenders.size() - 1 - turn;
      results[which].push_back(contenders[which]());
    }
  }
  return results;
}

void print_table(const std::vector<Row>& rows) {
  // 9 is the length of the heading "benchmark"; longer row names widen the column.
  int width = 9;
  for (const Row& row : rows) width = std::max(width, static_cast<int>(row.name.size()));
  std::printf("%-*s %12s %12s %-6s %7s %8s\n", width, "benchmark", "ours", "anchor", "unit",
              "ratio", "target");
  for (const Row& row : rows) {
    std::printf("%-*s %12.3f %12.3f %-6s %7.3f %5s%.2f\n", width, row.name.c_str(), row.ours,
                row.anchor, row.unit.c_str(), ratio(row),
                row.better == Better::lower ? "<=" : ">=", row.target);
  }
}

void print_json(const std::vector<Row>& rows) {
  // ordered_json keeps the keys in the order written here, where plain json would sort them.
  auto benchmarks = nlohmann::ordered_json::array();
  for (const Row& row : rows) {
    benchmarks.push_back({{"name", row.name},
                          {"ours", rounded(row.ours)},
                          {"anchor", rounded(row.anchor)},
                          {"unit", row.unit},
                          {"ratio", rounded(ratio(row))},
                          {"target", row.target},
                          {"better", to_string(row.better)}});
  }
  const nlohmann::ordered_json report = {{"benchmarks", benchmarks}};
  // dump() without an indent stays on one line, which bench_report relies on as it parses its
  // input line by line.
  std::printf("%s\n", report.dump().c_str());
}

std::vector<Row> parse_json(std::string_view text) {
  // With false as the last argument a syntax error yields a discarded value instead of an
  // exception.
  const auto report = nlohmann::json::parse(text, nullptr, false);
  // contains must come before the const operator[], which requires the key to exist.
  if (report.is_discarded() || !report.is_object() || !report.contains("benchmarks") ||
      !report["benchmarks"].is_array()) {
    throw std::runtime_error("not a {\"benchmarks\":[...]} object: " + std::string{text});
  }
  std::vector<Row> rows;
  for (const auto& item : report["benchmarks"]) {
    try {
      const auto better = item.at("better").get<std::string>();
      // Thrown inside the try, so it gets the row's text added below, just as a missing key or a
      // wrong type does.
      if (better != "lower" && better != "higher") throw std::runtime_error("bad \"better\"");
      rows.push_back({item.at("name").get<std::string>(), item.at("ours").get<double>(),
                      item.at("anchor").get<double>(), item.at("unit").get<std::string>(),
                      item.at("target").get<double>(),
                      better == "lower" ? Better::lower : Better::higher});
    } catch (const std::exception& error) {
      throw std::runtime_error("bad benchmark row " + item.dump() + ": " + error.what());
    }
  }
  return rows;
}

int run_driver(int argc, char** argv, const Driver& driver,
               const std::function<std::vector<Row>(int rounds)>& measure,
               const std::function<void(const std::vector<Row>&, int rounds)>& table) {
  bool json = false;
  bool help = false;
  int rounds = driver.rounds;
  const std::vector<text::Option> options = driver_options(driver, json, rounds, help);
  const std::string usage =
      "usage: " + std::string(driver.name) + " " + text::option_synopsis(options) + "\n";
  try {
    // Skips the program name; min keeps the range valid and empty when argc is 0.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    text::parse_arguments(args, options, [](std::string_view arg) {
      throw UsageError("unexpected argument '" + std::string(arg) + "'");
    });
  } catch (const std::runtime_error& error) {
    // The name is a string_view, which need not end in a null character, so its length is passed
    // along.
    std::fprintf(stderr, "%.*s: %s\n%s", static_cast<int>(driver.name.size()), driver.name.data(),
                 error.what(), usage.c_str());
    return 2;
  }
  if (help) {
    std::printf("%s%s", usage.c_str(), text::format_option_help(options, {2, 14, 80}).c_str());
    return 0;
  }
  try {
    // Measuring finishes before any row is printed, so a throw here leaves no partial table or
    // JSON. Missed targets do not affect the exit status.
    const std::vector<Row> rows = measure(rounds);
    if (json) {
      print_json(rows);
    } else if (table) {
      table(rows, rounds);
    } else {
      print_table(rows);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(driver.name.size()), driver.name.data(),
                 error.what());
    return 1;
  }
  return 0;
}

}  // namespace bench
