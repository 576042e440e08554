#pragma once
// Which rows of a table a run reports, and which of those it runs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "options.hpp"

namespace harness {

struct Job {
  const TestDescriptor* test;
  bool run;  ///< false: reported as ignored without running
};

struct Selection {
  std::vector<Job> jobs;  ///< in table order
  std::size_t filtered_out = 0;
};

/// Whether the whole of `name` matches `pattern`, where '*' stands for any run of bytes and
/// '?' for one character (a whole UTF-8 sequence).
bool glob_matches(std::string_view name, std::string_view pattern);

/// The tags of `row`, in the order the test names them.
std::vector<std::string_view> tags_of(const TestDescriptor& row);

/// Applies the filters, tags, skips and ignored-test mode of `options` to `rows`, then keeps its
/// shard: the selected rows whose position p (0-based, in table order) has
/// p % shard_count == shard_index - 1. So shards 1..COUNT together hold every selected row
/// exactly once. Rows of other shards count as filtered out.
Selection select_tests(std::span<const TestDescriptor> rows, const Options& options);

/// Puts `jobs` in the order of a hash of each test's name stirred with `seed`: the same seed
/// gives the same order on every platform and compiler, and any subset of the tests keeps the
/// relative order it has in the whole.
void shuffle_jobs(std::vector<Job>& jobs, std::uint64_t seed);

/// One line for each name that more than one row of `rows` has, naming where each of them is
/// ("test name 'x' is registered more than once: at a.cpp:3 and at b.cpp:9"); empty when every
/// name is unique.
std::string duplicate_names(std::span<const TestDescriptor> rows);

}  // namespace harness
