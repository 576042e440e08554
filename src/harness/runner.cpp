#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "descriptor_capture.hpp"
#include "event_stream.hpp"
#include "executor.hpp"
#include "gtest_style.hpp"
#include "harness/harness.hpp"
#include "isolation.hpp"
#include "listing.hpp"
#include "options.hpp"
#include "platform/children.hpp"
#include "platform/command_line.hpp"
#include "platform/crash.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/left_processes.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/process.hpp"
#include "platform/process_copy.hpp"
#include "platform/processors.hpp"
#include "platform/standard_streams.hpp"
#include "platform/text.hpp"
#include "reporter.hpp"
#include "runner_protocol.hpp"
#include "selection.hpp"
#include "shared_fixtures.hpp"
#include "supervisor.hpp"
#include "text/whole_number.hpp"

namespace harness {
namespace {

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "tests";
  const std::u8string stem =
      std::filesystem::path(std::u8string(args[0].begin(), args[0].end())).stem().u8string();
  return {stem.begin(), stem.end()};
}

unsigned default_thread_count() { return platform::usable_processors(); }

std::optional<std::string> process_environment(std::string_view name) {
  return platform::environment_variable(name);
}

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device() ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The tests a run takes, in the order it takes them, and what it tells its reporters first.
struct Plan {
  Selection selection;
  RunStart start;
};

Plan plan_run(Selection selection, const Options& options) {
  RunStart run_start;
  if (options.shuffle) {
    run_start.shuffle_seed = options.shuffle_seed ? *options.shuffle_seed : random_seed();
    shuffle_jobs(selection.jobs, *run_start.shuffle_seed);
  }
  run_start.tests.reserve(selection.jobs.size());
  for (const Job& job : selection.jobs) run_start.tests.push_back(job.test);
  run_start.filters = options.filters;
  run_start.skips = options.skips;
  run_start.exact = options.exact;
  run_start.shard_index = options.shard_index;
  run_start.shard_count = options.shard_count;
  run_start.rounds = run_limits(options).rounds;
  return {std::move(selection), std::move(run_start)};
}

// Makes the reporter of a run that runs here; reports people read go to the stream it is given.
using ReporterMaker = std::function<std::unique_ptr<Reporter>(std::ostream& out)>;

// Ends the processes the tests started and left running, and names each: after the test that
// started it where one test ran, else as the run's.
void end_left_behind(std::span<const Job> jobs, Reporter& reporter) {
  for (const platform::LeftProcess& left : platform::end_left_processes()) {
    const std::string text = "left a process running: " + platform::describe(left);
    if (jobs.size() == 1) {
      reporter.test_notice(*jobs.front().test, text);
    } else {
      std::cerr << "warning: a test " << text << "; it was ended\n";
    }
  }
}

// Whether this process's standard output carries a JSON report, where nothing else may land
// meanwhile, or is read by the process that started this one, which gives it its place.
enum class Output { report, own };

// Runs the selected tests in this process, sending every event to the reporter `make_reporter`
// makes: the part of a run that a test can crash or end early.
int run_here(Plan plan, const Options& options, const ReporterMaker& make_reporter,
             Output output = Output::report,
             std::function<void(std::chrono::duration<double>)> test_ended = {}) {
  std::optional<RunnerProtocol> protocol;
  std::optional<DescriptorCapture> descriptors;
  std::optional<std::ostream> out;
  std::unique_ptr<Reporter> made;
  try {
    protocol.emplace(options);
    platform::catch_interrupts();
    // What a test starts and leaves behind comes to this process when its parent ends, so that
    // the run can end it (see end_left_behind).
    platform::adopt_orphans();
    // Events are one JSON object per line: nothing else may land on standard output meanwhile.
    if (options.format == Format::json && output == Output::report) descriptors.emplace();
    // The report writes to the real standard output even while body output is routed away.
    out.emplace(descriptors ? &descriptors->original_output() : std::cout.rdbuf());
    made = make_reporter(*out);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  Reporter& reporter = *made;
  const Selection& selection = plan.selection;
  RunSummary summary;
  try {
    reporter.run_started(plan.start);
    {
      std::optional<StreamRouting> routing;
      if (options.capture) routing.emplace();
      const ExecuteOptions execution{
          .threads = options.threads != 0 ? options.threads : default_thread_count(),
          .capture = options.capture,
          .filtered_out = selection.filtered_out,
          .limits = run_limits(options),
          .slow_notice = std::chrono::seconds(options.slow_notice),
          .test_ended = std::move(test_ended)};
      expect_shared_fixture_users(selection.jobs);
      summary = execute(selection.jobs, execution, reporter, descriptors ? &*descriptors : nullptr);
      for (const std::string& failure : tear_down_shared_fixtures()) {
        reporter.suite_output(StandardStream::err, failure + "\n");
      }
    }
    // A child a test left running must not outlive the run, nor keep its output open.
    platform::end_all_children();
    end_left_behind(selection.jobs, reporter);
    if (descriptors) {
      // Whatever is still on its way (a thread a test left running) is the suite's.
      const CapturedOutput rest = descriptors->finish();
      for (const auto& [stream, text] : rest.pieces()) reporter.suite_output(stream, text);
    }
    reporter.run_finished(summary);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  // The report is whole up to the failed read, but output written afterwards never reached it.
  std::vector<std::string> lost;
  if (descriptors) lost = descriptors->read_errors();
  for (const std::string& error : lost) std::cerr << "error: " << error << '\n';
  if (!lost.empty()) return kFailureStatus;
  return exit_status(summary, options.skipped_exit_code);
}

// Says what selected nothing, for a person who may have mistyped it.
std::string nothing_selected_message(const Options& options, const Selection& selection) {
  std::string given;
  for (const std::string& filter : options.filters) {
    given += (given.empty() ? "'" : ", '") + filter + "'";
  }
  return (given.empty() ? std::string("no test is selected") : "no test matches " + given) + " (" +
         std::to_string(selection.filtered_out) +
         " filtered out); pass --allow-no-tests to let a run without tests pass";
}

// Whether the filters of a run that must select a test left none. A shard that is empty while
// the others are not has nothing to run, which is no mistake.
bool selects_nothing(std::span<const TestDescriptor> rows, const Selection& selection,
                     const Options& options) {
  // Tools that speak GoogleTest's flags expect its pass for a filter that matches nothing.
  if (!selection.jobs.empty() || options.allow_no_tests || options.gtest) return false;
  if (options.shard_count == 1) return true;
  Options whole = options;
  whole.shard_index = whole.shard_count = 1;
  return select_tests(rows, whole).jobs.empty();
}

// How many isolated tests may run at once within the limit on open descriptors, raised first
// as far as it goes: each holds its output, error, exit watch and event file, and twice as many
// while it starts, beside what the run itself keeps open.
unsigned isolated_runs_within_open_file_limit() {
  constexpr std::uint64_t kPerTest = 8;
  constexpr std::uint64_t kForTheRun = 32;
  const std::optional<std::uint64_t> limit = platform::raise_open_file_limit();
  if (!limit) return std::numeric_limits<unsigned>::max();
  const std::uint64_t fit = *limit > kForTheRun + kPerTest ? (*limit - kForTheRun) / kPerTest : 1;
  return static_cast<unsigned>(std::min<std::uint64_t>(fit, std::numeric_limits<unsigned>::max()));
}

// Resolves the files a runner names relative to the directory the run started in, once: a test
// that changes directory must not move them (nor keep the run from removing its premature-exit
// file).
void anchor_runner_files(Options& options) {
  for (std::string* file : {&options.junit_path, &options.premature_exit_file,
                            &options.shard_status_file, &options.temp_root}) {
    if (file->empty()) continue;
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(platform::path_from_utf8(*file), error);
    if (!error) *file = platform::path_to_utf8(absolute);
  }
}

// The run's exit status, unless its report did not reach standard output (a full disk, a closed
// pipe): a reader of an empty or cut report must not take it for a passing run.
int finish_output(int status) {
  const std::error_code error = platform::finish_standard_output();
  if (!error) return status;
  std::cerr << "error: cannot write standard output: " << error.message() << '\n';
  return kFailureStatus;
}

// Makes the options of a process that runs one attempt of an isolated run's. The run keeps the
// runner's files, since a test ending this process ends no run, and its rounds, retries and
// stops.
void limit_to_one_attempt(Options& options) {
  options.premature_exit_file.clear();
  options.shard_status_file.clear();
  options.repeat = 0;
  options.until_fail = false;
  options.retries = 0;
}

// Makes a process that an isolated run started run the one test `row` names.
bool run_one_row(std::span<const TestDescriptor> rows, std::string_view row, Selection& selection,
                 Options& options) {
  // The processes the test starts run their own tests, not this one.
  platform::unset_environment_variable(kIsolatedRowVariable);
  const auto index = text::whole_number<std::size_t>(row);
  if (!index || *index >= rows.size()) {
    std::cerr << "error: " << kIsolatedRowVariable << " names no test: '" << row << "'\n";
    return false;
  }
  selection = {{Job{&rows[*index], true}}, 0};
  limit_to_one_attempt(options);
  return true;
}

// The process a supervisor started: runs the tests and sends the events to its file. Its
// standard output and error are the supervisor's to read: an isolated run gives them to its one
// test whole, a guarded run to the test that ran alone as they were written, also when the test
// crashes the process.
int run_as_child(std::span<const TestDescriptor> rows, Plan plan, const Options& options,
                 const std::filesystem::path& event_file) {
  // The processes the tests start are no children of a supervisor.
  platform::unset_environment_variable(kEventFileVariable);
  // Tests must not run on after the run that wants their events was killed.
  platform::end_with_parent();
  // The supervisor reports a crash; nothing may stop this process from ending at once.
  platform::end_quietly_on_crash();
  EventWriter* events = nullptr;
  return run_here(
      std::move(plan), options,
      [&](std::ostream&) {
        auto writer = std::make_unique<EventWriter>(event_file, rows);
        // The supervisor must tell a test's crash from one on a thread no test owns.
        writer->note_unowned_crashes();
        events = writer.get();
        return writer;
      },
      Output::own,
      [&events](std::chrono::duration<double> elapsed) { events->mark_test_end(elapsed); });
}

int run_from_command_line(std::span<const TestDescriptor> rows,
                          std::span<const SuiteOption> suite_options, bool output_closed) {
  std::vector<std::string> args;
  try {
    args = platform::command_line_arguments();
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  const std::string program = program_name(args);
  // The process that started this one as its child has checked the names already.
  const std::optional<std::string> event_file = process_environment(kEventFileVariable);
  if (const std::string duplicates = event_file ? "" : duplicate_names(rows); !duplicates.empty()) {
    std::cerr << "error: " << duplicates << '\n';
    return kFailureStatus;
  }
  Options options;
  try {
    options = parse_options(std::span(args).subspan(std::min<std::size_t>(1, args.size())),
                            process_environment, suite_options);
  } catch (const UsageError& error) {
    std::cerr << "error: " << error.what() << "\nRun '" << program
              << " --help' to see the options.\n";
    return kFailureStatus;
  }
  // Events nobody can read are no run: say so where someone may read it.
  if (output_closed && options.format == Format::json && !event_file) {
    std::cerr << "error: standard output is closed, so the JSON output would be lost; run with "
                 "standard output open\n";
    return kFailureStatus;
  }
  anchor_runner_files(options);
  if (options.help) {
    std::cout << usage(program, suite_options);
    return 0;
  }
  settle_gtest_flags(options, program);
  Selection selection = select_tests(rows, options);
  if (options.list) {
    try {
      list_tests(selection.jobs, options, std::cout);
    } catch (const std::exception& error) {
      std::cerr << "error: " << error.what() << '\n';
      return kFailureStatus;
    }
    return 0;
  }
  if (!event_file && selects_nothing(rows, selection, options)) {
    std::cerr << "error: " << nothing_selected_message(options, selection) << '\n';
    return kFailureStatus;
  }
  if (event_file) {
    if (const auto row = process_environment(kIsolatedRowVariable)) {
      if (!run_one_row(rows, *row, selection, options)) return kFailureStatus;
    }
    return run_as_child(rows, plan_run(std::move(selection), options), options,
                        platform::path_from_utf8(*event_file));
  }
  if (options.isolate) {
    if (options.threads == 0) options.threads = default_thread_count();
    options.threads = std::min(options.threads, isolated_runs_within_open_file_limit());
    const Plan plan = plan_run(std::move(selection), options);
    return run_isolated(
        rows, plan.selection, plan.start, options, program, args,
        [&](std::size_t row, const std::filesystem::path& event_file) {
          // A copy forked for one row never comes back to the frames above.
          Options attempt = options;
          limit_to_one_attempt(attempt);
          const int status = finish_output(run_as_child(
              rows, plan_run({{Job{&rows[row], true}}, 0}, attempt), attempt, event_file));
          std::cerr.flush();
          return status;
        });
  }
  if (!options.crash_guard) {
    return run_here(plan_run(std::move(selection), options), options, [&](std::ostream& out) {
      return std::make_unique<FanoutReporter>(make_run_reporters(options, program, out));
    });
  }
  // Planned here, where the memory is this process's own: a copy would pay for every page it
  // writes. A program started again instead plans for itself.
  Plan plan = plan_run(std::move(selection), options);
  return supervise(rows, plan.selection, options, program, args,
                   [&](const std::filesystem::path& event_file) {
                     // The copy never comes back to the frames that still hold the plan.
                     const int status = run_as_child(rows, std::move(plan), options, event_file);
                     std::cout.flush();
                     std::cerr.flush();
                     return status;
                   });
}

}  // namespace

int run(std::span<const TestDescriptor> rows, std::span<const SuiteOption> options) {
  // Before anything opens a file, which would otherwise take a closed stream's place and
  // receive the report.
  const platform::ClosedStandardStreams closed = platform::open_closed_standard_streams();
  // A process that runs tests for another run ends here: what follows in main, and the atexit
  // handlers registered before the run, belong to the process that started the run.
  const bool runs_for_another = process_environment(kEventFileVariable).has_value();
  if (runs_for_another) platform::set_exit_mark();
  const int status = finish_output(run_from_command_line(rows, options, closed.output));
  std::cerr.flush();
  if (runs_for_another) platform::exit_to_mark(status);
  return status;
}

void run_tests(const TestDescriptor* rows, std::size_t count) {
  if (const int status = run({rows, count}); status != 0) std::exit(status);
}

}  // namespace harness
