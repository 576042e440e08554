#pragma once
// The process that outlives the tests: it starts a copy of itself (or runs this same executable
// again) as the process that runs them, reports the events that process sends, and still reports
// the run in full when a test crashes it or ends it early.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "options.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "reporter.hpp"
#include "selection.hpp"

namespace harness {

/// The variable that names the event file to the process that runs the tests; a process that
/// finds it set runs them (and removes it, so the processes tests start do not see it).
inline constexpr char kEventFileVariable[] = "HARNESS_EVENT_FILE";

/// How a test failed whose process ended before the test did.
struct ProcessEndFailure {
  FailureType type;     ///< crashed or exited
  std::string message;  ///< "crashed: SIGSEGV (...)", "ended the process (exit status 0) ..."
};
ProcessEndFailure process_end_failure(const platform::ProcessEnd& end);

/// The reporters `options` asks for; the report people read and the JSON events go to `out`.
FanoutReporter make_run_reporters(const Options& options, const std::string& program,
                                  std::ostream& out);

/// What runs the selected tests in a copy of this process, sending the events to `event_file`;
/// returns the copy's exit status.
using RunInCopy = std::function<int(const std::filesystem::path& event_file)>;

/// Runs the tests in a child and reports what it sends through the reporters `options` asks
/// for. The child is a copy of this process that calls `run_in_copy` where the system can copy
/// it (POSIX, while this process runs one thread: no second start-up, registration or parsing);
/// otherwise `args` (this process's command line, program first) run again with the event file
/// set. Returns the child's exit status when the run ended in order; otherwise reports each
/// running test as the cause (crashed, or ended the process early) or as interrupted, every test
/// not started as not run, and returns kFailureStatus.
int supervise(std::span<const TestDescriptor> rows, const Selection& selection,
              const Options& options, const std::string& program,
              const std::vector<std::string>& args, const RunInCopy& run_in_copy);

}  // namespace harness
