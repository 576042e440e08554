#include "selection.hpp"

#include <algorithm>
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
  for (const TestDescriptor& row : rows) {
    const bool wanted =
        (options.filters.empty() || matches_any(row.name, options.filters, options.exact)) &&
        !matches_any(row.name, options.skips, options.exact) &&
        !(options.ignored == IgnoredMode::only && !row.ignored);
    if (!wanted) {
      ++selection.filtered_out;
      continue;
    }
    selection.jobs.push_back({&row, !row.ignored || options.ignored != IgnoredMode::skip});
  }
  return selection;
}

}  // namespace harness
