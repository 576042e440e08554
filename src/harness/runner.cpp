#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "descriptor_capture.hpp"
#include "event_stream.hpp"
#include "executor.hpp"
#include "harness/harness.hpp"
#include "listing.hpp"
#include "options.hpp"
#include "platform/children.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/text.hpp"
#include "reporter.hpp"
#include "runner_protocol.hpp"
#include "selection.hpp"
#include "supervisor.hpp"

namespace harness {
namespace {

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "tests";
  const std::u8string stem =
      std::filesystem::path(std::u8string(args[0].begin(), args[0].end())).stem().u8string();
  return {stem.begin(), stem.end()};
}

unsigned default_thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }

std::optional<std::string> process_environment(std::string_view name) {
  return platform::environment_variable(name);
}

std::uint64_t random_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device() ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

RunStart plan_run(Selection& selection, const Options& options) {
  RunStart run_start;
  if (options.shuffle) {
    run_start.shuffle_seed = options.shuffle_seed ? *options.shuffle_seed : random_seed();
    shuffle_jobs(selection.jobs, *run_start.shuffle_seed);
  }
  for (const Job& job : selection.jobs) run_start.tests.push_back(job.test);
  run_start.filters = options.filters;
  run_start.skips = options.skips;
  run_start.exact = options.exact;
  run_start.shard_index = options.shard_index;
  run_start.shard_count = options.shard_count;
  return run_start;
}

// Runs the selected tests in this process, sending every event to `reporter`: the part of a
// run that a test can crash or end early.
int run_here(Selection selection, const Options& options, Reporter& reporter) {
  std::optional<RunnerProtocol> protocol;
  std::optional<DescriptorCapture> descriptors;
  try {
    protocol.emplace(options);
    platform::catch_interrupts();
    // Events are one JSON object per line: nothing else may land on standard output meanwhile.
    if (options.format == Format::json) descriptors.emplace();
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  const RunStart run_start = plan_run(selection, options);
  const auto start = std::chrono::steady_clock::now();
  RunSummary summary;
  try {
    reporter.run_started(run_start);
    {
      std::optional<StreamRouting> routing;
      if (options.capture) routing.emplace();
      const ExecuteOptions execution{
          options.threads != 0 ? options.threads : default_thread_count(), options.capture,
          selection.filtered_out, std::chrono::seconds(options.test_timeout)};
      summary = execute(selection.jobs, execution, reporter, descriptors ? &*descriptors : nullptr);
    }
    // A child a test left running must not outlive the run.
    platform::end_all_children();
    if (descriptors) {
      // Whatever is still on its way (a thread a test left running) is the suite's.
      const CapturedOutput rest = descriptors->finish();
      for (const auto& [stream, text] : rest.pieces()) reporter.suite_output(stream, text);
    }
    summary.filtered_out = selection.filtered_out;
    summary.elapsed = std::chrono::steady_clock::now() - start;
    reporter.run_finished(summary);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  return summary.failed == 0 && !summary.interrupted_run ? 0 : kFailureStatus;
}

// The process a supervisor started: runs the tests and sends the events to its file.
int run_as_child(std::span<const TestDescriptor> rows, Selection selection, const Options& options,
                 const std::string& event_file) {
  // The processes the tests start are no children of a supervisor.
  platform::unset_environment_variable(kEventFileVariable);
  std::optional<EventWriter> events;
  try {
    events.emplace(platform::path_from_utf8(event_file), rows);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  return run_here(std::move(selection), options, *events);
}

int run(std::span<const TestDescriptor> rows) {
  std::vector<std::string> args;
  try {
    args = platform::command_line_arguments();
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
  const std::string program = program_name(args);
  if (const std::string duplicates = duplicate_names(rows); !duplicates.empty()) {
    std::cerr << "error: " << duplicates << '\n';
    return kFailureStatus;
  }
  Options options;
  try {
    options = parse_options(std::span(args).subspan(std::min<std::size_t>(1, args.size())),
                            process_environment);
  } catch (const UsageError& error) {
    std::cerr << "error: " << error.what() << "\nRun '" << program
              << " --help' to see the options.\n";
    return kFailureStatus;
  }
  if (options.help) {
    std::cout << usage(program);
    return 0;
  }
  Selection selection = select_tests(rows, options);
  if (options.list) {
    list_tests(selection.jobs, options.format, std::cout);
    return 0;
  }
  if (const auto event_file = process_environment(kEventFileVariable)) {
    return run_as_child(rows, std::move(selection), options, *event_file);
  }
  return supervise(rows, selection, options, program, args);
}

}  // namespace

void run_tests(const TestDescriptor* rows, std::size_t count) {
  const int status = run({rows, count});
  if (status != 0) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
  }
  std::cout.flush();
}

}  // namespace harness
