#pragma once
// Which rows of a table a run reports, and which of those it runs.

#include <cstddef>
#include <span>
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

/// Applies the filters, skips and ignored-test mode of `options` to `rows`.
Selection select_tests(std::span<const TestDescriptor> rows, const Options& options);

}  // namespace harness
