#include "isolation.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "background.hpp"
#include "event_stream.hpp"
#include "executor.hpp"
#include "platform/children.hpp"
#include "platform/interrupt.hpp"
#include "platform/left_processes.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "runner_protocol.hpp"
#include "supervisor.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// How often buffered report lines are pushed out while tests run.
constexpr std::chrono::seconds kFlushEvery{1};

// How long a test's process may leave its output open after it ended before what holds it open
// is ended, and then how long the rest may take before it is no longer read. In an orderly end
// the process has ended what its test left running itself.
constexpr std::chrono::seconds kLeftOutputGrace{1};

// How long the tests' processes get, after a second interrupt, to end what they started before
// they are ended with it.
constexpr std::chrono::seconds kSecondInterruptGrace{2};

// Keeps the result of the one test a process ran, and passes on what it says meanwhile.
class AttemptReporter final : public Reporter {
 public:
  explicit AttemptReporter(Reporter& run) : run_(run) {}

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
  std::optional<TestResult> result_;
};

// An event file and where it lies. Each is used again by the attempts that start after the one
// using it ended: making, reserving and removing a file per attempt cost a tenth of a test's
// process start.
struct EventSlot {
  explicit EventSlot(std::filesystem::path file) : path(std::move(file)), events(path) {}

  std::filesystem::path path;
  EventFile events;
};

// One run of one test in a process of its own, and the events it sends.
struct Attempt {
  Attempt(const Job& job, std::vector<FailedAttempt> earlier, std::unique_ptr<EventSlot> slot,
          platform::ProcessSpec spec, std::span<const TestDescriptor> rows, Reporter& run,
          std::function<void()> ended)
      : job(&job),
        earlier(std::move(earlier)),
        slot(std::move(slot)),
        collector(run),
        reader(rows, collector),
        process(
            [this, spec = std::move(spec)] {
              const platform::LingeringOutputWatch watch(
                  kLeftOutputGrace,
                  [this](const platform::LingeringOutput& lingering) {
                    name_left_processes(lingering);
                  },
                  platform::AfterLingering::end_holders);
              return platform::run_captured(spec);
            },
            std::move(ended)) {}

  // Notes what the ended process left holding its output, which is then ended; on the
  // process's thread, read once it is done.
  void name_left_processes(const platform::LingeringOutput& lingering) noexcept {
    try {
      for (const std::uint32_t pid : lingering.holders) {
        left_running.push_back("left a process running: " +
                               platform::describe({pid, platform::process_command_line(pid)}));
      }
    } catch (...) {
      // A note that cannot be made must not keep the process from being ended.
    }
  }

  // Passes on what the process has sent since the last call.
  void read_events() {
    for (std::string_view bytes; !(bytes = slot->events.take()).empty();) reader.feed(bytes);
  }

  const Job* job;
  std::vector<FailedAttempt> earlier;  // the failed attempts before this one
  std::unique_ptr<EventSlot> slot;     // emptied before the process starts, which writes to it
  AttemptReporter collector;
  EventReader reader;
  Clock::time_point started = Clock::now();
  std::vector<std::string> left_running;        // notices, written by the process's thread
  Background<platform::ProcessResult> process;  // last: it starts the process
};

class IsolatedRun {
 public:
  IsolatedRun(std::span<const TestDescriptor> rows, const Options& options,
              const std::vector<std::string>& args, Reporter& reporter)
      : rows_(rows),
        options_(options),
        args_(args.begin() + std::min<std::size_t>(1, args.size()), args.end()),
        reporter_(reporter),
        max_attempts_(1 + options.retries) {}

  RunSummary run(std::span<const Job> jobs) {
    std::size_t next = 0;
    auto next_flush = Clock::now() + kFlushEvery;
    for (;;) {
      pass_on_interrupts();
      while (!stopping_ && next < jobs.size() && running_.size() < options_.threads) {
        const Job& job = jobs[next++];
        if (!job.run) {
          record({job.test, Status::ignored, {}, {}, {}, {}, {}});
          continue;
        }
        reporter_.test_started(*job.test);
        start(job, {});
      }
      if (running_.empty() && (stopping_ || next == jobs.size())) break;
      std::vector<std::unique_ptr<Attempt>> still_running;
      bool any_ended = false;
      for (std::unique_ptr<Attempt>& attempt : running_) {
        const bool ended = attempt->process.done();
        attempt->read_events();
        if (ended) {
          finish(*attempt);
          any_ended = true;
        } else {
          still_running.push_back(std::move(attempt));
        }
      }
      // A failed test's next attempt was started by finish().
      for (std::unique_ptr<Attempt>& attempt : retries_)
        still_running.push_back(std::move(attempt));
      retries_.clear();
      running_ = std::move(still_running);
      if (Clock::now() >= next_flush) {
        reporter_.flush();
        next_flush = Clock::now() + kFlushEvery;
      }
      // Woken at once when a process ends, so that the next test starts without delay; not at
      // all when one just ended, as its end was counted already and its place is free now.
      std::unique_lock lock(mutex_);
      if (!any_ended) {
        ended_.wait_for(lock, kIdleWait, [this] { return ended_count_ != seen_count_; });
      }
      seen_count_ = ended_count_;
    }
    summary_.not_run = jobs.size() - next;
    summary_.interrupted_run = stopping_;
    summary_.max_attempts = max_attempts_;
    return summary_;
  }

 private:
  // Each interrupt goes on to the tests' processes, which stop as a run on threads does: after
  // the first the tests end what they started and return, after the second their processes end
  // at once. Killing them instead would leave what they started in groups of its own running.
  void pass_on_interrupts() {
    const unsigned interrupts = platform::interrupt_count();
    if (interrupts > interrupts_passed_on_) {
      interrupts_passed_on_ = interrupts;
      stopping_ = true;
      platform::interrupt_all_children();
      if (interrupts > 1 && !give_up_at_) give_up_at_ = Clock::now() + kSecondInterruptGrace;
    }
    if (give_up_at_ && Clock::now() >= *give_up_at_) platform::end_all_children();
  }

  // An emptied event file that no running attempt uses; a new one when every one is in use.
  std::unique_ptr<EventSlot> take_slot() {
    if (free_slots_.empty()) {
      return std::make_unique<EventSlot>(directory_.path() /
                                         ("events-" + std::to_string(slots_made_++)));
    }
    std::unique_ptr<EventSlot> slot = std::move(free_slots_.back());
    free_slots_.pop_back();
    slot->events.clear();
    return slot;
  }

  std::unique_ptr<Attempt> make_attempt(const Job& job, std::vector<FailedAttempt> earlier) {
    std::unique_ptr<EventSlot> slot = take_slot();
    const auto row = static_cast<std::size_t>(job.test - rows_.data());
    platform::ProcessSpec spec{platform::current_executable(),
                               args_,
                               {{kEventFileVariable, platform::path_to_utf8(slot->path)},
                                {kIsolatedRowVariable, std::to_string(row)}}};
    return std::make_unique<Attempt>(job, std::move(earlier), std::move(slot), std::move(spec),
                                     rows_, reporter_, [this] {
                                       {
                                         const std::lock_guard lock(mutex_);
                                         ++ended_count_;
                                       }
                                       ended_.notify_one();
                                     });
  }

  void start(const Job& job, std::vector<FailedAttempt> earlier) {
    running_.push_back(make_attempt(job, std::move(earlier)));
  }

  // The test's result as its process reported it, or, when the process ended before the test
  // did, as the way it ended tells.
  TestResult result_of(Attempt& attempt) {
    const TestDescriptor* test = attempt.job->test;
    const auto elapsed = Clock::now() - attempt.started;
    try {
      const platform::ProcessResult& ended = attempt.process.result();
      CapturedOutput written;
      if (!ended.stdout_bytes.empty()) written.append(StandardStream::out, ended.stdout_bytes);
      if (!ended.stderr_bytes.empty()) written.append(StandardStream::err, ended.stderr_bytes);
      for (const std::string& text : attempt.left_running) reporter_.test_notice(*test, text);
      notice_unread_output(*test, ended);
      TestResult result;
      if (attempt.collector.result()) {
        result = std::move(*attempt.collector.result());
      } else {
        const ProcessEndFailure failure = process_end_failure({ended.exit_code, ended.signal});
        reporter_.test_notice(*test, failure.message);
        result = {test, Status::failed, failure.message, {}, elapsed, failure.type, {}};
      }
      // What reached the process's own streams (printf, children) is the test's too; with
      // --nocapture it comes out as it would have from a thread.
      if (options_.capture) {
        result.output.append(written);
      } else {
        for (const auto& [stream, text] : written.pieces()) reporter_.suite_output(stream, text);
      }
      if (stopping_ && result.status == Status::failed) {
        result.status = Status::interrupted;
        result.message = "interrupted while running; then: " + result.message;
      }
      return result;
    } catch (const std::exception& error) {
      if (stopping_) {
        return {test,
                Status::interrupted,
                "interrupted: the run ended while the test ran",
                {},
                elapsed,
                {},
                {}};
      }
      return {
          test, Status::failed, std::string("could not run the test's process: ") + error.what(),
          {},   elapsed,        FailureType::exception,
          {}};
    }
  }

  // Names each of the process's streams that could not be read to its end, and why: what the
  // test wrote there afterwards is missing from its output.
  void notice_unread_output(const TestDescriptor& test, const platform::ProcessResult& ended) {
    const std::pair<const char*, std::error_code> streams[] = {{"output", ended.stdout_error},
                                                               {"error", ended.stderr_error}};
    for (const auto& [stream, error] : streams) {
      if (!error) continue;
      reporter_.test_notice(test, std::string("lost the rest of its standard ") + stream +
                                      ": read standard " + stream +
                                      " of the test's process: " + error.message());
    }
  }

  void finish(Attempt& attempt) {
    TestResult result = result_of(attempt);
    free_slots_.push_back(std::move(attempt.slot));  // its process has ended
    const auto attempt_number = static_cast<unsigned>(attempt.earlier.size() + 1);
    if (result.status == Status::failed && attempt_number < max_attempts_ && !stopping_) {
      reporter_.test_notice(*result.test, "failed on attempt " + std::to_string(attempt_number) +
                                              " of " + std::to_string(max_attempts_) +
                                              "; running it again");
      attempt.earlier.push_back({std::move(result.message), std::move(result.output),
                                 result.elapsed, result.failure_type, std::move(result.failed_at)});
      retries_.push_back(make_attempt(*attempt.job, std::move(attempt.earlier)));
      return;
    }
    result.failed_attempts = std::move(attempt.earlier);
    result.max_attempts = max_attempts_;
    record(result);
  }

  void record(const TestResult& result) {
    reporter_.test_finished(result);
    count_result(summary_, result.status);
    if (is_flaky(result)) ++summary_.flaky;
  }

  std::span<const TestDescriptor> rows_;
  const Options& options_;
  std::vector<std::string> args_;
  Reporter& reporter_;
  unsigned max_attempts_;
  const platform::TempDir directory_{"harness-isolated-"};
  // Unmapped before the directory goes, as Windows removes no file that is still mapped.
  std::vector<std::unique_ptr<EventSlot>> free_slots_;
  std::size_t slots_made_ = 0;
  bool stopping_ = false;
  unsigned interrupts_passed_on_ = 0;
  std::optional<Clock::time_point> give_up_at_;  // after a second interrupt
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t ended_count_ = 0;  // processes ended; guarded by mutex_
  std::size_t seen_count_ = 0;
  std::vector<std::unique_ptr<Attempt>> running_;
  std::vector<std::unique_ptr<Attempt>> retries_;
  RunSummary summary_;
};

}  // namespace

int run_isolated(std::span<const TestDescriptor> rows, const Selection& selection,
                 const RunStart& run_start, const Options& options, const std::string& program,
                 const std::vector<std::string>& args) {
  const auto start = Clock::now();
  try {
    const RunnerProtocol protocol(options);
    platform::catch_interrupts();
    // What a test's process left when it was ended comes here, to be ended with the run.
    platform::adopt_orphans();
    FanoutReporter reporter = make_run_reporters(options, program, std::cout);
    reporter.run_started(run_start);
    RunSummary summary = IsolatedRun(rows, options, args, reporter).run(selection.jobs);
    for (const platform::LeftProcess& left : platform::end_left_processes()) {
      std::cerr << "warning: a test left a process running: " << platform::describe(left)
                << "; it was ended\n";
    }
    summary.filtered_out = selection.filtered_out;
    summary.elapsed = Clock::now() - start;
    reporter.run_finished(summary);
    return run_status(summary, options.skipped_exit_code);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
  }
  return kFailureStatus;
}

}  // namespace harness
