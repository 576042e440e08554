#pragma once
// Runs each test in a process of its own (--isolate): a copy of this process forked for it, or
// this same executable told which one test to run, so that a test that crashes, ends its
// process or hangs fails alone.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "selection.hpp"

namespace harness {

/// The variable that names, to a process a supervisor started, the one row of the test table
/// it runs (beside the event file).
inline constexpr char kIsolatedRowVariable[] = "HARNESS_ISOLATED_ROW";

/// What runs the test of row `row` in a copy of this process, sending the events to
/// `event_file`; returns the copy's exit status.
using RunRowInCopy = std::function<int(std::size_t row, const std::filesystem::path& event_file)>;

/// Runs the jobs of `selection`, in the order `run_start` gives, each in a process of its own,
/// up to `options.threads` at once, and reports them through the reporters `options` asks for.
/// Each process is, on POSIX while this process runs one thread as it is called, a copy of it
/// that a fork server made before the run started any thread and that calls `run_row`; otherwise
/// `args` (this process's command line, program first) started again, told which row to run. A
/// test whose process crashed or ended early fails with that as the reason; a failed test runs
/// again up to `options.retries` times. Each interrupt goes on to the running tests' processes
/// (POSIX; on Windows the first ends them): after the first, no more start and the running tests,
/// which end what they started, are reported as interrupted once they return; after the second,
/// their processes end at once, those still running a grace later ended with all they started.
/// Returns 0 when every test passed, kFailureStatus otherwise.
int run_isolated(std::span<const TestDescriptor> rows, const Selection& selection,
                 const RunStart& run_start, const Options& options, const std::string& program,
                 const std::vector<std::string>& args, const RunRowInCopy& run_row);

}  // namespace harness
