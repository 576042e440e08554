#include "selection.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gtest_style.hpp"

namespace harness {
namespace {

// A pattern with '*' or '?' matches whole names; one that ends in "::" names a suite and
// matches the names that begin with it; any other matches names that contain it, or with
// `exact` only the name that equals it.
bool matches(std::string_view name, std::string_view pattern, bool exact) {
  if (pattern.find_first_of("*?") != std::string_view::npos) return glob_matches(name, pattern);
  if (pattern.ends_with("::")) return name.starts_with(pattern);
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::ranges::any_of(
      patterns, [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

bool has_any_tag(const TestDescriptor& row, const std::vector<std::string>& tags) {
  return row.tags != nullptr && std::ranges::any_of(tags_of(row), [&](std::string_view tag) {
           return std::ranges::find(tags, tag) != tags.end();
         });
}

}  // namespace

// Backtracks to the last '*' only, so it takes time in proportion to the lengths' product at
// worst.
bool glob_matches(std::string_view name, std::string_view pattern) {
  const auto character_length = [&](std::size_t at) {
    std::size_t length = 1;
    while (at + length < name.size() &&
           (static_cast<unsigned char>(name[at + length]) & 0xC0) == 0x80) {
      ++length;
    }
    return length;
  };
  std::size_t n = 0, p = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += character_length(n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> tags_of(const TestDescriptor& row) {
  std::vector<std::string_view> tags;
  for (std::string_view rest = row.tags != nullptr ? row.tags : ""; !rest.empty();) {
    tags.push_back(rest.substr(0, rest.find(',')));
    rest.remove_prefix(std::min(rest.size(), tags.back().size() + 1));
  }
  return tags;
}

Selection select_tests(std::span<const TestDescriptor> rows, const Options& options) {
  Selection selection;
  std::size_t position = 0;
  for (const TestDescriptor& row : rows) {
    const bool wanted =
        (options.filters.empty() || matches_any(row.name, options.filters, options.exact)) &&
        !matches_any(row.name, options.skips, options.exact) &&
        (options.tags.empty() || has_any_tag(row, options.tags)) &&
        !has_any_tag(row, options.skip_tags) &&
        (!options.gtest ||
         gtest_filter_selects(*options.gtest, gtest_name(row, options.gtest->default_suite))) &&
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
  // Without the cast, bytes above 0x7F would be negative where char is signed and the key would
  // differ between platforms.
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return mixed(hash ^ mixed(seed));
}

void shuffle_jobs(std::vector<Job>& jobs, std::uint64_t seed) {
  std::ranges::sort(jobs, [seed](const Job& a, const Job& b) {
    const std::uint64_t key_a = shuffle_key(a.test->name, seed);
    const std::uint64_t key_b = shuffle_key(b.test->name, seed);
    // The name settles equal keys, so a hash collision cannot leave the order to an unstable sort.
    return key_a != key_b ? key_a < key_b : std::strcmp(a.test->name, b.test->name) < 0;
  });
}

std::string duplicate_names(std::span<const TestDescriptor> rows) {
  // Equal names side by side, each name's rows in their order. Every run starts with this, on
  // rows the registry has sorted already: that case costs one pass.
  std::vector<const TestDescriptor*> by_name;
  by_name.reserve(rows.size());
  for (const TestDescriptor& row : rows) by_name.push_back(&row);
  const auto before = [](const TestDescriptor* a, const TestDescriptor* b) {
    return std::strcmp(a->name, b->name) < 0;
  };
  if (!std::ranges::is_sorted(by_name, before)) std::ranges::stable_sort(by_name, before);
  std::string text;
  for (auto first = by_name.begin(); first != by_name.end();) {
    // Finds the end of the group of equal names that begins at first: for a, b, b, c the groups
    // have lengths 1, 2 and 1, and only b is reported.
    const auto last = std::find_if(first + 1, by_name.end(), [&](const TestDescriptor* row) {
      return std::strcmp(row->name, (*first)->name) != 0;
    });
    if (last - first > 1) {
      text += text.empty() ? "" : "\n";
      text += "test name '" + std::string((*first)->name) + "' is registered more than once:";
      for (auto named = first; named != last; ++named) {
        const TestDescriptor& row = **named;
        text += std::string(named == first ? " at " : " and at ") +
                (row.source_file != nullptr ? row.source_file : "?") + ":" +
                std::to_string(row.start_line);
      }
    }
    first = last;
  }
  return text;
}

}  // namespace harness
