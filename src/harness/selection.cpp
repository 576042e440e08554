#include "selection.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// A 64-bit FNV-1a hash of the name's bytes, stirred with the seed by splitmix64's finaliser:
// plain integer arithmetic, so every platform and compiler gives the same key.
std::uint64_t mixed(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
  value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

std::uint64_t shuffle_key(std::string_view name, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return mixed(hash ^ mixed(seed));
}

void shuffle_jobs(std::vector<Job>& jobs, std::uint64_t seed) {
  std::ranges::sort(jobs, [seed](const Job& a, const Job& b) {
    const std::uint64_t key_a = shuffle_key(a.test->name, seed);
    const std::uint64_t key_b = shuffle_key(b.test->name, seed);
    return key_a != key_b ? key_a < key_b : std::strcmp(a.test->name, b.test->name) < 0;
  });
}

std::string duplicate_names(std::span<const TestDescriptor> rows) {
  std::map<std::string_view, std::vector<const TestDescriptor*>> by_name;
  for (const TestDescriptor& row : rows) by_name[row.name].push_back(&row);
  std::string text;
  for (const auto& [name, named] : by_name) {
    if (named.size() < 2) continue;
    text += text.empty() ? "" : "\n";
    text += "test name '" + std::string(name) + "' is registered more than once:";
    for (std::size_t i = 0; i < named.size(); ++i) {
      const TestDescriptor& row = *named[i];
      text += std::string(i == 0 ? " at " : " and at ") +
              (row.source_file != nullptr ? row.source_file : "?") + ":" +
              std::to_string(row.start_line);
    }
  }
  return text;
}

}  // namespace harness
