#pragma once
// The process that outlives the tests: it runs this same executable again as the process that
// runs them, reports the events that process sends, and still reports the run in full when a
// test crashes it or ends it early.

#include <span>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "options.hpp"
#include "selection.hpp"

namespace harness {

/// The variable that names the event file to the process that runs the tests; a process that
/// finds it set runs them (and removes it, so the processes tests start do not see it).
inline constexpr char kEventFileVariable[] = "HARNESS_EVENT_FILE";

/// Runs `args` (this process's command line, program first) again as a child with the event
/// file set, and reports what it sends through the reporters `options` asks for. Returns the
/// child's exit status when the run ended in order; otherwise reports each running test as the
/// cause (crashed, or ended the process early) or as interrupted, every test not started as not
/// run, and returns kFailureStatus.
int supervise(std::span<const TestDescriptor> rows, const Selection& selection,
              const Options& options, const std::string& program,
              const std::vector<std::string>& args);

}  // namespace harness
