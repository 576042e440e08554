#include "scheduler.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/interrupt.hpp"

namespace harness {
namespace {

// How often the waiting thread looks for an interruption: short enough to feel immediate.
constexpr std::chrono::milliseconds kPoll{50};
// A test shorter than this costs less than waking the worker that waits for the scheduler.
constexpr std::chrono::microseconds kTooShortToShare{5};
// How long a worker that found the scheduler's lock taken after such a test steps back at first,
// and at most, before it queues for the lock.
constexpr std::chrono::microseconds kFirstPause{20};
constexpr std::chrono::microseconds kLongestPause{640};

class RealSystem final : public RunSystem {
 public:
  RunClock::time_point now() override { return RunClock::now(); }
  unsigned interrupt_count() override { return platform::interrupt_count(); }
  [[noreturn]] void end_process(int status) override { std::_Exit(status); }
};

// The run's report for what the tests say while they run, from whichever thread, one at a time.
class LockedReporter final : public Reporter {
 public:
  LockedReporter(Reporter& reporter, std::mutex& mutex) : reporter_(reporter), mutex_(mutex) {}

  void test_notice(const TestDescriptor& test, std::string_view text) override {
    const std::lock_guard lock(mutex_);
    reporter_.test_notice(test, text);
  }
  void suite_output(StandardStream stream, std::string_view text) override {
    const std::lock_guard lock(mutex_);
    reporter_.suite_output(stream, text);
  }

 private:
  Reporter& reporter_;
  std::mutex& mutex_;
};

class Scheduler {
 public:
  Scheduler(std::span<const Job> jobs, const RunLimits& limits, std::size_t filtered_out,
            TestRunner& runner, Reporter& reporter, RunSystem& system)
      : workers_(runner.workers(jobs.size())),
        policy_(jobs, workers_, limits, filtered_out, reporter, system.now()),
        runner_(runner),
        reporter_(reporter),
        system_(system),
        events_(reporter, mutex_) {}

  RunSummary run() {
    active_ = workers_;
    {
      std::vector<std::jthread> threads;
      for (unsigned worker = 0; worker < workers_; ++worker) {
        threads.emplace_back([this, worker] { work(worker); });
      }
      wait_for_workers();
    }
    runner_.finished(reporter_);
    return policy_.summary(system_.now());
  }

 private:
  // A worker reports its last attempt and takes the next under one lock, so an attempt costs
  // one lock round trip; only the last worker to leave wakes the waiting thread.
  void work(unsigned worker) {
    std::optional<TestResult> result;
    for (;;) {
      std::optional<Claim> claim;
      {
        const std::unique_lock lock = take_turn(
            result && result->elapsed < kTooShortToShare ? Contended::step_back : Contended::queue);
        if (result) policy_.finish(worker, std::move(*result));
        claim = policy_.claim(worker, system_.now());
        if (!claim) {
          if (--active_ == 0) all_done_.notify_one();
          end_naps();
          return;
        }
      }
      result = runner_.run(worker, *claim, events_);
    }
  }

  // What a worker does when it finds the lock taken.
  enum class Contended { queue, step_back };

  // The lock for a worker, which holds it well under a microsecond a test. After a test shorter
  // than a wake-up, the worker steps back a moment when it finds the lock taken rather than
  // queue for it: each release by a holder with a queue costs the holder a wake-up, and tests
  // that short gain nothing from a second worker.
  std::unique_lock<std::mutex> take_turn(Contended contended) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (contended == Contended::queue) {
      lock.lock();
      return lock;
    }
    lock.try_lock();
    for (auto pause = kFirstPause; !lock.owns_lock() && pause <= kLongestPause; pause *= 2) {
      nap(pause);
      lock.try_lock();
    }
    if (!lock.owns_lock()) lock.lock();
    return lock;
  }

  // Steps back for `pause`, or until a worker found nothing left to claim: the run then waits
  // for the others to leave, and they should not sleep on.
  void nap(std::chrono::microseconds pause) {
    std::unique_lock lock(nap_mutex_);
    naps_end_.wait_for(lock, pause, [this] { return naps_ended_; });
  }

  void end_naps() {
    {
      const std::lock_guard lock(nap_mutex_);
      naps_ended_ = true;
    }
    naps_end_.notify_all();
  }

  // Returns with the lock released, so that workers still queued for it can leave.
  void wait_for_workers() {
    std::unique_lock lock(mutex_);
    while (!all_done_.wait_for(lock, kPoll, [&] { return active_ == 0; })) {
      const RunActions actions = policy_.tick(system_.interrupt_count(), system_.now());
      if (actions.interrupt != 0) runner_.interrupt(actions.interrupt);
      if (actions.end_tests) runner_.end_tests();
      if (actions.end_run != EndRun::no) end_run(actions.end_run);
      if (actions.periodic) {
        runner_.periodic(reporter_);
        reporter_.flush();
      }
    }
  }

  // Ends the process without waiting for the running tests, with the report whole.
  void end_run(EndRun why) {
    try {
      if (why == EndRun::interrupted_twice) {
        runner_.end_tests();
        reporter_.flush();
        runner_.ending_at_once(reporter_);
      }
      reporter_.run_finished(policy_.abandon(system_.now()));
      reporter_.flush();
    } catch (...) {
      // Ending all the same.
    }
    system_.end_process(kFailureStatus);
  }

  unsigned workers_;
  RunPolicy policy_;
  TestRunner& runner_;
  Reporter& reporter_;
  RunSystem& system_;
  std::mutex mutex_;
  LockedReporter events_;
  std::condition_variable all_done_;
  unsigned active_ = 0;
  std::mutex nap_mutex_;
  std::condition_variable naps_end_;
  bool naps_ended_ = false;
};

}  // namespace

RunSystem& real_system() {
  static RealSystem system;
  return system;
}

RunSummary schedule(std::span<const Job> jobs, const RunLimits& limits, std::size_t filtered_out,
                    TestRunner& runner, Reporter& reporter, RunSystem& system) {
  return Scheduler(jobs, limits, filtered_out, runner, reporter, system).run();
}

}  // namespace harness
