#pragma once
// Running selected tests on a pool of worker threads.

#include <span>

#include "reporter.hpp"
#include "selection.hpp"

namespace harness {

/// Runs `jobs` on `threads` worker threads (never on the calling thread), each body alone on
/// its worker, taking jobs in order; with one thread they run one after another in order.
/// Reports each test to `reporter` as it finishes and returns the tallies (filtered_out and
/// elapsed left to the caller). With `capture`, what a body writes to the routed streams is
/// kept in its result; a StreamRouting must then be alive.
RunSummary execute(std::span<const Job> jobs, unsigned threads, bool capture, Reporter& reporter);

}  // namespace harness
