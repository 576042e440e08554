#include "selection.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace harness {
namespace {

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
  });
}

}  // namespace

Selection select_tests(std::span<const TestDescriptor> rows, const Options& options) {
  Selection selection;
  std::size_t position = 0;
  for (const TestDescriptor& row : rows) {
    const bool wanted =
        (options.filters.empty() || matches_any(row.name, options.filters, options.exact)) &&
        !matches_any(row.name, options.skips, options.exact) &&
        !(options.ignored == IgnoredMode::only && !row.ignored);
    if (!wanted || position++ % options.shard_count != options.shard_index - 1) {
      ++selection.filtered_out;
      continue;
    }
    selection.jobs.push_back({&row, !row.ignored || options.ignored != IgnoredMode::skip});
  }
  return selection;
}

// Fisher-Yates with our own bounded draw: std::shuffle and the standard distributions differ
// between standard libraries, the engine's output does not.
void shuffle_jobs(std::vector<Job>& jobs, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  for (std::size_t i = jobs.size(); i > 1; --i) {
    const std::uint64_t bound = i;
    // Rejects the top values that would make some positions likelier than others.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % bound;
    std::uint64_t draw;
    do {
      draw = engine();
    } while (draw >= limit);
    std::swap(jobs[i - 1], jobs[draw % bound]);
  }
}

}  // namespace harness
