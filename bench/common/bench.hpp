#pragma once
// What every benchmark driver shares: timing, interleaved rounds, medians, its command line
// ([--json] [--quick] [--rounds N]) and its two outputs, a table and {"benchmarks":[...]}.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/option_table.hpp"

namespace bench {

/// Which way a ratio is better.
enum class Better { lower, higher };

/// One compared figure: ours against its anchor, measured side by side. The ratio ours / anchor
/// must be at most `target` when lower is better, at least `target` when higher is.
struct Row {
  std::string name;
  double ours = 0;
  double anchor = 0;
  std::string unit;
  double target = 0;
  Better better = Better::lower;
};

/// ours / anchor.
double ratio(const Row& row);

/// Whether the ratio meets the target in the row's direction.
bool meets_target(const Row& row);

/// The median of `values`, which must not be empty.
double median(std::vector<double> values);

/// Milliseconds that one call of `action` takes.
double time_ms(const std::function<void()>& action);

/// Calls every contender once a round for `rounds` rounds and returns each one's results, in
/// contender order. Every other round runs them in reverse, so none always runs first.
std::vector<std::vector<double>> interleave(int rounds,
                                            const std::vector<std::function<double()>>& contenders);

/// Prints `rows` as a table with one line each: name, ours, anchor, unit, ratio, bound.
void print_table(const std::vector<Row>& rows);

/// Prints `rows` as one line {"benchmarks":[{"name","ours","anchor","unit","ratio","target",
/// "better"}...]}.
void print_json(const std::vector<Row>& rows);

/// Reads the rows of one {"benchmarks":[...]} text; throws std::runtime_error naming what is
/// wrong when the text is not one.
std::vector<Row> parse_json(std::string_view text);

/// A driver's name, how many rounds it runs by default and with --quick, and the options it
/// reads beside the shared ones.
struct Driver {
  std::string_view name;
  int rounds;
  int quick_rounds;
  std::vector<text::Option> options = {};
};

/// The body of a driver's main(): reads [--json] [--quick] [--rounds N] and the driver's own
/// options (whose `set` may throw std::runtime_error for a bad value), calls `measure` with
/// the rounds and prints its rows as JSON or with `table` (print_table when empty). Returns the
/// exit status: 0, 1 when `measure` throws (the error goes to stderr), 2 on a bad command line
/// (the problem and the usage go to stderr).
int run_driver(int argc, char** argv, const Driver& driver,
               const std::function<std::vector<Row>(int rounds)>& measure,
               const std::function<void(const std::vector<Row>&, int rounds)>& table = {});

}  // namespace bench
