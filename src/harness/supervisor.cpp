#include "supervisor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "descriptor_capture.hpp"
#include "event_stream.hpp"
#include "gtest_style.hpp"
#include "output_attribution.hpp"
#include "platform/crash.hpp"
#include "platform/environment.hpp"
#include "platform/inherited_process.hpp"
#include "platform/interrupt.hpp"
#include "platform/left_processes.hpp"
#include "platform/process.hpp"
#include "platform/process_copy.hpp"
#include "platform/processors.hpp"
#include "platform/self.hpp"
#include "platform/stream_redirect.hpp"
#include "platform/temp_dir.hpp"
#include "platform/terminal.hpp"
#include "platform/text.hpp"
#include "reporter.hpp"
#include "run_policy.hpp"
#include "watched_work.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// How long the test process gets to act on a second interrupt, or on a test past the time
// limit, before it is ended from here: it ignores stop requests, or stopped itself.
constexpr std::chrono::seconds kStuckGrace{2};

// Ends the test process when it no longer ends the run itself, and remembers why.
class StuckRunWatch {
 public:
  explicit StuckRunWatch(std::chrono::seconds timeout) : timeout_(timeout) {}

  void look(const EventReader& reader) {
    if (ended_) return;
    const auto now = Clock::now();
    if (platform::interrupt_count() > 1) {
      if (!second_interrupt_at_) second_interrupt_at_ = now;
      if (now - *second_interrupt_at_ >= kStuckGrace) end();
    }
    if (timeout_.count() == 0) return;
    const std::vector<const TestDescriptor*> running = reader.running();
    std::erase_if(started_, [&](const auto& entry) {
      return std::find(running.begin(), running.end(), entry.first) == running.end();
    });
    for (const TestDescriptor* test : running) {
      const auto [at, added] = started_.try_emplace(test, now);
      if (now - at->second >= timeout_ + kStuckGrace) {
        timed_out_ = test;
        end();
        return;
      }
    }
  }

  /// The test past the time limit that the process was ended for, if that was why.
  const TestDescriptor* timed_out() const noexcept { return timed_out_; }
  std::string timed_out_message() const {
    return "timed out after " + std::to_string(timeout_.count()) + " s";
  }

 private:
  void end() {
    ended_ = true;
    platform::end_child_in_our_place();
  }

  std::chrono::seconds timeout_;
  std::optional<Clock::time_point> second_interrupt_at_;
  std::map<const TestDescriptor*, Clock::time_point> started_;  // when first seen running
  const TestDescriptor* timed_out_ = nullptr;
  bool ended_ = false;
};

}  // namespace

// An end without a crash description counts as an early exit: exit code 3 gives "ended the process
// (exit status 3) before it finished". A missing code is shown as 0.
ProcessEndFailure process_end_failure(const platform::ProcessEnd& end) {
  if (const std::optional<std::string> crash = platform::crash_description(end)) {
    return {FailureType::crashed, "crashed: " + *crash};
  }
  return {FailureType::exited, "ended the process (exit status " +
                                   std::to_string(end.exit_code.value_or(0)) +
                                   ") before it finished"};
}

FanoutReporter make_run_reporters(const Options& options, const std::string& program,
                                  std::ostream& out) {
  FanoutReporter reporter;
  const bool terminal = platform::stdout_is_color_terminal();
  const EnvironmentLookup environment = [](std::string_view name) {
    return platform::environment_variable(name);
  };
  const bool color = wants_color(options.color, terminal, environment);
  switch (options.format) {
    case Format::json:
      reporter.add(make_json_reporter(out, program));
      break;
    case Format::terse:
      reporter.add(make_terse_reporter(out, color, terminal, options.report_slowest));
      break;
    case Format::pretty:
      reporter.add(make_console_reporter(
          out, color, terminal, options.report_slowest,
          wants_live_status(options, terminal, environment)
              ? std::optional(LiveStatusDisplay{.width = platform::stdout_terminal_columns() - 1})
              : std::nullopt));
      break;
    case Format::gtest:
      reporter.add(make_gtest_reporter(out, color,
                                       options.gtest ? options.gtest->default_suite : program,
                                       options.ignored != IgnoredMode::skip));
      break;
  }
  if (!options.junit_path.empty()) {
    reporter.add(make_junit_reporter(platform::path_from_utf8(options.junit_path), program));
  }
  return reporter;
}

namespace {

// Where output that belongs to no test goes: JSON events name its stream; the report people
// read takes standard output's in its place, and standard error's goes to standard error.
OutputAttribution::RunOutput run_output_for(const Options& options, Reporter& reporter) {
  const bool json = options.format == Format::json;
  return [json, &reporter](StandardStream stream, std::string_view text) {
    if (json || stream == StandardStream::out) {
      reporter.suite_output(stream, text);
    } else {
      std::cerr << text;
    }
  };
}

// Whether the test process runs its tests one at a time (on one worker): only then can output
// be a test's.
bool runs_one_at_a_time(const Options& options, const Selection& selection) {
  const unsigned threads = options.threads != 0 ? options.threads : platform::usable_processors();
  return std::min<std::size_t>(threads, selection.jobs.size()) <= 1;
}

std::string tests_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " test" : " tests");
}

// Reports the tests of a run whose process ended before it finished: those running as the cause
// (or as interrupted, after a second interrupt, or when the crash came from a thread no test
// owns), those never started as not run.
void report_early_end(EventReader& reader, Reporter& reporter, const platform::ProcessEnd& end,
                      bool unowned_crash, RunSummary summary) {
  const std::vector<const TestDescriptor*> running = reader.running();
  summary.not_run = runs_not_started(reader.selected().size(), reader.rounds(),
                                     summary.passed + summary.failed + summary.ignored +
                                         summary.skipped + summary.interrupted + running.size());
  const std::optional<std::string> crash = platform::crash_description(end);
  Status status = Status::failed;
  std::string message;
  FailureType type = FailureType::none;
  std::string notice;
  if (platform::interrupt_count() > 1) {
    status = Status::interrupted;
    message = kInterruptedTwice;
    summary.interrupted_run = true;
  } else if (crash && unowned_crash) {
    std::cerr << "error: the test process crashed on a thread that is no test's: " << *crash
              << '\n';
    status = Status::interrupted;
    message =
        "interrupted: a crash on another thread, which is no test's, ended the process: " + *crash;
    summary.not_run_reason = "the run crashed";
    summary.interrupted_run = true;
  } else {
    const ProcessEndFailure failure = process_end_failure(end);
    type = failure.type;
    message = failure.message;
    if (crash) {
      if (running.size() > 1) {
        message += " (one of " + tests_text(running.size()) + " running at the time caused it)";
      }
      notice = message;
      summary.not_run_reason = "the run crashed";
    } else {
      notice = message + "; " + tests_text(summary.not_run) + " did not run";
      summary.not_run_reason = "a test ended the process";
    }
  }
  if (running.empty() && status == Status::failed) {
    std::cerr << "error: the test process " << (crash ? "crashed: " + *crash : message)
              << " while no test ran; " << tests_text(summary.not_run) << " did not run\n";
    summary.interrupted_run = true;
  }
  for (const TestDescriptor* test : running) {
    if (!notice.empty()) reporter.test_notice(*test, notice);
    reporter.test_finished(
        {.test = test, .status = status, .message = message, .failure_type = type});
    count_result(summary, status);
  }
  reporter.run_finished(summary);
}

// Reports the tests of a run whose process was ended from here because `culprit` ran past the
// time limit and the process did not end the run itself (it was stopped, say): the culprit as
// timed out, the others running as interrupted, those never started as not run.
void report_timed_out_end(EventReader& reader, Reporter& reporter, const TestDescriptor& culprit,
                          const std::string& why, RunSummary summary) {
  const std::vector<const TestDescriptor*> running = reader.running();
  summary.not_run = reader.selected().size() - summary.passed - summary.failed - summary.ignored -
                    summary.interrupted - running.size();
  summary.not_run_reason = "a test timed out";
  for (const TestDescriptor* test : running) {
    TestResult result{test, Status::failed, why, {}, {}, FailureType::timeout, {}};
    if (test != &culprit) {
      result = {test,
                Status::interrupted,
                "interrupted: the run ended when " + std::string(culprit.name) + " " + why,
                {},
                {},
                {},
                {}};
    }
    reporter.test_finished(result);
    count_result(summary, result.status);
  }
  reporter.run_finished(summary);
}

}  // namespace

int supervise(std::span<const TestDescriptor> rows, const Selection& selection,
              const Options& options, const std::string& program,
              const std::vector<std::string>& args, const RunInCopy& run_in_copy) {
  const auto start = Clock::now();
  try {
    platform::catch_interrupts();
    // A test process that crashed or was ended leaves what its tests started to this one.
    platform::adopt_orphans();
    // A copy of this process finds a file without a name; a program started again needs one,
    // in a directory of its own.
    std::optional<platform::TempDir> directory;
    std::optional<EventFile> events;
    if (platform::can_copy_this_process()) {
      events.emplace();
    } else {
      directory.emplace("harness-events-");
      events.emplace(directory->path() / "events");
    }
    const std::filesystem::path& file = events->name();
    // What the streams hold must not come out of the copy a second time.
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    // What the test process writes below the C++ streams comes here through pipes (which it
    // inherits as its standard output and error), to go with its test or else at least not
    // between the report's lines.
    std::optional<DescriptorCapture> output;
    if (options.capture || options.format == Format::json) {
      output.emplace(&platform::StreamRedirect::read, DescriptorCapture::Reading::later,
                     [&events] { events->count_output_seen(); });
      events->offer_output_marks(output->mark_salt());
    }
    std::optional<platform::WaitForChild> wait =
        platform::start_copy_in_our_place([&] { return run_in_copy(file); });
    if (!wait) {
      wait = platform::start_in_our_place(
          {platform::current_executable(),
           {args.begin() + std::min<std::size_t>(1, args.size()), args.end()},
           {{kEventFileVariable, platform::path_to_utf8(file)}}});
    }
    if (output) {
      output->give_back_streams();
      output->start_reading();
    }
    // Made while the copy starts on its tests, which need none of it.
    FanoutReporter reporter = make_run_reporters(options, program, std::cout);
    OutputAttribution attribution(reporter, run_output_for(options, reporter),
                                  !options.capture ? OutputAttribution::Owners::run_as_asked
                                  : runs_one_at_a_time(options, selection)
                                      ? OutputAttribution::Owners::tests
                                      : OutputAttribution::Owners::run);
    EventReader reader(rows, attribution, [&attribution] { attribution.output_marked(); });
    WatchedWork<platform::ProcessEnd> child(std::move(*wait));
    StuckRunWatch stuck(std::chrono::seconds(options.test_timeout));
    auto settled = Clock::now();
    const auto settle = [&] {
      attribution.settle(
          [&] { return output ? output->collect_marked() : DescriptorCapture::MarkedOutput{}; },
          [&] {
            if (const std::string_view bytes = events->take(); !bytes.empty()) {
              reader.feed(bytes);
            }
          });
      settled = Clock::now();
    };
    follow(
        *events, child, reader,
        [&] {
          stuck.look(reader);
          if (attribution.holds_events()) settle();
        },
        // A busy run settles now and then, so that its report does not wait for a quiet moment.
        [&] {
          if (Clock::now() - settled >= kIdleWait) settle();
        });
    const platform::ProcessEnd end = child.result();
    for (const platform::LeftProcess& left : platform::end_left_processes()) {
      std::cerr << "warning: the test process left a process running: " << platform::describe(left)
                << "; it was ended\n";
    }
    // All it wrote is in the pipes now, whatever ended it.
    settle();
    // A run that failed fails, whatever status an atexit handler or a test gave its process.
    if (reader.run_finished() && end.exit_code) {
      attribution.release_all();
      return reader.run_failed() ? kFailureStatus : *end.exit_code;
    }
    // A child that stopped before the run began has said why.
    if (!reader.run_started()) {
      attribution.release_all();
      return end.exit_code.value_or(kFailureStatus);
    }
    if (!reader.run_finished()) {
      RunSummary summary = reader.tallies();
      summary.filtered_out = selection.filtered_out;
      summary.elapsed = Clock::now() - start;
      if (const TestDescriptor* culprit = stuck.timed_out()) {
        report_timed_out_end(reader, attribution, *culprit, stuck.timed_out_message(),
                             std::move(summary));
      } else {
        report_early_end(reader, attribution, end, events->crashed_on_unowned_thread(),
                         std::move(summary));
      }
      attribution.release_all();
    } else {
      attribution.release_all();
      std::cerr << "error: the test process crashed after the run: "
                << platform::crash_description(end).value_or("?") << '\n';
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
  }
  return kFailureStatus;
}

}  // namespace harness
