#include "isolation.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "event_stream.hpp"
#include "platform/children.hpp"
#include "platform/crash.hpp"
#include "platform/fork_server.hpp"
#include "platform/interrupt.hpp"
#include "platform/left_processes.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "run_policy.hpp"
#include "runner_protocol.hpp"
#include "scheduler.hpp"
#include "supervisor.hpp"
#include "text/whole_number.hpp"
#include "watched_work.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// How long a test's process may leave its output open after it ended before what holds it open
// is ended, and then how long the rest may take before it is no longer read. In an orderly end
// the process has ended what its test left running itself.
constexpr std::chrono::seconds kLeftOutputGrace{1};

// How long the tests' processes get, after a second interrupt, to end what they started before
// they are ended with it.
constexpr std::chrono::seconds kSecondInterruptGrace{2};

// How long a test's process gets past the time limit, which it keeps itself, before it is ended
// from here: it stopped itself (SIGSTOP), or its timer cannot run.
constexpr std::chrono::seconds kStuckGrace{2};

// What ends a test's process while it runs, set and withdrawn by the thread that waits for it.
class StoppableProcess {
 public:
  void set(platform::EndChild end) {
    const std::lock_guard lock(mutex_);
    end_ = std::move(end);
  }
  /// Ends the process if it still runs; whether it did.
  bool end() {
    const std::lock_guard lock(mutex_);
    if (!end_) return false;
    end_();
    return true;
  }

 private:
  std::mutex mutex_;
  platform::EndChild end_;
};

// Keeps the result of the one test a process ran, and passes on what it says meanwhile.
class AttemptReporter final : public Reporter {
 public:
  explicit AttemptReporter(Reporter& run) : run_(run) {}

  // Kept rather than passed on, because a failed attempt may be followed by another and only the
  // last one's result is reported.
  void test_finished(const TestResult& result) override { result_ = result; }
  void test_notice(const TestDescriptor& test, std::string_view text) override {
    run_.test_notice(test, text);
  }
  void suite_output(StandardStream stream, std::string_view text) override {
    run_.suite_output(stream, text);
  }

  std::optional<TestResult>& result() noexcept { return result_; }

 private:
  Reporter& run_;
  // Stays empty when the process ends before its test does, which is how result_of() tells a crash
  // from an ordinary failure.
  std::optional<TestResult> result_;
};

// An event file and where it lies. Each worker uses its own again for every attempt it runs:
// making, reserving and removing a file per attempt cost a tenth of a test's process start.
struct EventSlot {
  explicit EventSlot(std::filesystem::path file) : path(std::move(file)), events(path) {}

  std::filesystem::path path;
  EventFile events;
};

// What a fork server's request names: the row to run and the event file, a line each.
std::string fork_request(std::size_t row, const std::filesystem::path& event_file) {
  return std::to_string(row) + '\n' + platform::path_to_utf8(event_file);
}

// Runs each attempt in a process of its own: forked by `server` where there is one (and it has
// not ended), otherwise this same executable told which row to run.
class ProcessRunner final : public TestRunner {
 public:
  ProcessRunner(std::span<const TestDescriptor> rows, const Options& options,
                const std::vector<std::string>& args, platform::ForkServer* server)
      : rows_(rows),
        options_(options),
        args_(args.begin() + std::min<std::size_t>(1, args.size()), args.end()),
        server_(server),
        slots_(std::max(1u, options.threads)) {}

  unsigned workers(std::size_t jobs) const override {
    return std::max(1u, std::min<unsigned>(options_.threads, jobs));
  }

  TestResult run(unsigned worker, const Claim& claim, Reporter& events) override {
    EventSlot& slot = slot_of(worker);
    const TestDescriptor* test = claim.job->test;
    const auto started = Clock::now();
    AttemptReporter collector(events);
    EventReader reader(rows_, collector);
    const auto row = static_cast<std::size_t>(test - rows_.data());
    std::vector<std::string> left_running;  // notices, written by the process's thread
    StoppableProcess stoppable;
    WatchedWork<platform::ProcessResult> process([&, row] {
      const platform::LingeringOutputWatch watch(
          kLeftOutputGrace,
          [&left_running](const platform::LingeringOutput& lingering) {
            name_left_processes(lingering, left_running);
          },
          platform::AfterLingering::end_holders);
      const auto started = [&](platform::EndChild end) { stoppable.set(end); };
      if (server_ != nullptr) {
        if (std::optional<platform::ProcessResult> forked =
                server_->run_captured(fork_request(row, slot.path), started)) {
          return std::move(*forked);
        }
      }
      return platform::run_captured({platform::current_executable(),
                                     args_,
                                     {{kEventFileVariable, platform::path_to_utf8(slot.path)},
                                      {kIsolatedRowVariable, std::to_string(row)}}},
                                    started);
    });
    // The process keeps the time limit itself; one that stopped itself cannot.
    const auto give_up_at = started + std::chrono::seconds(options_.test_timeout) + kStuckGrace;
    bool timed_out = false;
    std::optional<std::string> unreadable;  // why the process's events could not be read
    try {
      follow(slot.events, process, reader, [&] {
        if (options_.test_timeout == 0 || timed_out || Clock::now() < give_up_at) return;
        timed_out = stoppable.end();
      });
    } catch (const std::exception& error) {
      // A stray write in the test's process: nothing it says can be trusted, so it is ended.
      unreadable = error.what();
      stoppable.end();
      while (!process.done()) process.wait_for(kIdleWait);
    }
    for (const std::string& text : left_running) events.test_notice(*test, text);
    if (unreadable) {
      return {.test = test,
              .status = Status::failed,
              .message = "its process wrote events that cannot be read: " + *unreadable,
              .elapsed = Clock::now() - started,
              .failure_type = FailureType::outcome};
    }
    if (timed_out && !collector.result()) {
      return {.test = test,
              .status = Status::failed,
              .message = "timed out after " + std::to_string(options_.test_timeout) + " s",
              .elapsed = Clock::now() - started,
              .failure_type = FailureType::timeout};
    }
    return result_of(*test, process, collector, Clock::now() - started, events);
  }

  // Each interrupt goes on to the tests' processes, which stop as a run on threads does: after
  // the first the tests end what they started and return, after the second their processes end
  // at once. Killing them instead would leave what they started in groups of its own running.
  void interrupt(unsigned) override {
    interrupted_.store(true);
    platform::interrupt_all_children();
  }
  void end_tests() override {
    ended_.store(true);
    platform::end_all_children();
  }

 private:
  // The worker's emptied event file: the attempt it ran before has ended.
  EventSlot& slot_of(unsigned worker) {
    std::unique_ptr<EventSlot>& slot = slots_[worker];
    if (!slot) {
      slot = std::make_unique<EventSlot>(directory_.path() / ("events-" + std::to_string(worker)));
    } else {
      slot->events.clear();
    }
    return *slot;
  }

  // Notes what the ended process left holding its output, which is then ended; on the
  // process's thread, read once it is done.
  static void name_left_processes(const platform::LingeringOutput& lingering,
                                  std::vector<std::string>& left_running) noexcept {
    try {
      for (const std::uint32_t pid : lingering.holders) {
        left_running.push_back("left a process running: " +
                               platform::describe({pid, platform::process_command_line(pid)}));
      }
    } catch (...) {
      // A note that cannot be made must not keep the process from being ended.
    }
  }

  // The test's result as its process reported it, or, when the process ended before the test
  // did, as the way it ended tells.
  TestResult result_of(const TestDescriptor& test, WatchedWork<platform::ProcessResult>& process,
                       AttemptReporter& collector, std::chrono::duration<double> elapsed,
                       Reporter& events) {
    try {
      const platform::ProcessResult& ended = process.result();
      CapturedOutput written;
      if (!ended.stdout_bytes.empty()) written.append(StandardStream::out, ended.stdout_bytes);
      if (!ended.stderr_bytes.empty()) written.append(StandardStream::err, ended.stderr_bytes);
      notice_unread_output(test, ended, events);
      TestResult result;
      const std::optional<std::string> crash =
          platform::crash_description({ended.exit_code, ended.signal});
      if (collector.result()) {
        result = std::move(*collector.result());
        // A crash on the way out (a static destructor, an atexit handler) fails the test too.
        if (crash && result.status == Status::passed) {
          result.status = Status::failed;
          result.message = "its process crashed after the test finished: " + *crash;
          result.failure_type = FailureType::crashed;
          events.test_notice(test, result.message);
        }
      } else {
        const ProcessEndFailure failure = process_end_failure({ended.exit_code, ended.signal});
        events.test_notice(test, failure.message);
        result = {.test = &test,
                  .status = Status::failed,
                  .message = failure.message,
                  .elapsed = elapsed,
                  .failure_type = failure.type};
      }
      // What reached the process's own streams (printf, children) is the test's too; with
      // --nocapture it comes out as it would have from a thread.
      if (options_.capture) {
        result.output.append(written);
      } else {
        for (const auto& [stream, text] : written.pieces()) events.suite_output(stream, text);
      }
      return result;
    } catch (const std::exception& error) {
      // Ended with the others after a second interrupt, or its wait cut short by the first.
      if (interrupted_.load()) {
        return {.test = &test,
                .status = Status::interrupted,
                .message = ended_.load() ? std::string(kInterruptedTwice)
                                         : "interrupted: the run ended while the test ran",
                .elapsed = elapsed};
      }
      return {.test = &test,
              .status = Status::failed,
              .message = std::string("could not run the test's process: ") + error.what(),
              .elapsed = elapsed,
              .failure_type = FailureType::exception};
    }
  }

  // Names each of the process's streams that could not be read to its end, and why: what the
  // test wrote there afterwards is missing from its output.
  static void notice_unread_output(const TestDescriptor& test, const platform::ProcessResult& ended,
                                   Reporter& events) {
    const std::pair<const char*, std::error_code> streams[] = {{"output", ended.stdout_error},
                                                               {"error", ended.stderr_error}};
    for (const auto& [stream, error] : streams) {
      if (!error) continue;
      events.test_notice(test, std::string("lost the rest of its standard ") + stream +
                                   ": read standard " + stream +
                                   " of the test's process: " + error.message());
    }
  }

  std::span<const TestDescriptor> rows_;
  const Options& options_;
  std::vector<std::string> args_;
  platform::ForkServer* server_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> ended_{false};  // every test's process was ended after a second interrupt
  const platform::TempDir directory_{"harness-isolated-"};
  // One for each worker, made as it starts; unmapped before the directory goes, as Windows
  // removes no file that is still mapped.
  std::vector<std::unique_ptr<EventSlot>> slots_;
};

// The row and event file that a fork server's request names; nothing for a malformed one.
std::optional<std::pair<std::size_t, std::filesystem::path>> parse_fork_request(
    std::span<const TestDescriptor> rows, std::string_view request) {
  const std::size_t line_end = request.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const auto row = text::whole_number<std::size_t>(request.substr(0, line_end));
  if (!row || *row >= rows.size()) return std::nullopt;
  return std::pair{*row, platform::path_from_utf8(std::string(request.substr(line_end + 1)))};
}

}  // namespace

int run_isolated(std::span<const TestDescriptor> rows, const Selection& selection,
                 const RunStart& run_start, const Options& options, const std::string& program,
                 const std::vector<std::string>& args, const RunRowInCopy& run_row) {
  try {
    // Forked first, while this process still runs one thread: the tests' processes come from
    // it, with the tests registered and chosen, instead of starting the executable again.
    std::unique_ptr<platform::ForkServer> server =
        platform::ForkServer::start([rows, &run_row](std::string_view request) {
          const auto named = parse_fork_request(rows, request);
          if (!named) {
            std::cerr << "error: the fork server's request names no test\n";
            return kFailureStatus;
          }
          return run_row(named->first, named->second);
        });
    const RunnerProtocol protocol(options);
    platform::catch_interrupts();
    // What a test's process left when it was ended comes here, to be ended with the run.
    platform::adopt_orphans();
    FanoutReporter reporter = make_run_reporters(options, program, std::cout);
    reporter.run_started(run_start);
    ProcessRunner runner(rows, options, args, server.get());
    // Each test's own process gives the notices and keeps the time limit.
    RunLimits limits = run_limits(options);
    limits.timeout = std::chrono::seconds(0);
    limits.second_interrupt = SecondInterrupt::end_tests;
    limits.second_interrupt_grace = kSecondInterruptGrace;
    const RunSummary summary =
        schedule(selection.jobs, limits, selection.filtered_out, runner, reporter, real_system());
    // Ended first: it is no process a test left behind.
    server.reset();
    for (const platform::LeftProcess& left : platform::end_left_processes()) {
      std::cerr << "warning: a test left a process running: " << platform::describe(left)
                << "; it was ended\n";
    }
    reporter.run_finished(summary);
    return exit_status(summary, options.skipped_exit_code);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
  }
  return kFailureStatus;
}

}  // namespace harness
