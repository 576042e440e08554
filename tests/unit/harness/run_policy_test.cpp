// The run's policy and its scheduler, driven with a clock, interrupts and workers of the test's
// own: no process is started and no time passes.

#include "run_policy.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "scheduler.hpp"

namespace {

using harness::RunClock;
using harness::Status;
using std::chrono::seconds;

// Fills the descriptor by position, so the order of the values must follow the members of
// harness::TestDescriptor. The pointers are null because no test body runs in this file: results
// are made up from the row's name.
constexpr harness::TestDescriptor row(const char* name, bool ignored = false) {
  return {name, ignored, nullptr, "t.cpp", 1, 1, 1, 1, {}, harness::TestKind::unit, nullptr};
}

// Names and positions are both relied on: jobs[2] is taken as the ignored row, the first two jobs
// as a and b, and totals such as 4 passed and 1 ignored follow from c alone being ignored.
constexpr std::array kRows{row("a"), row("b"), row("c", true), row("d"), row("e")};

// Each job points into kRows, which lives as long as the program. The flag is false for c alone,
// which is what has it reported without a start. The tests keep the returned vector in a local
// that outlives the policy given it.
std::vector<harness::Job> all_jobs() {
  std::vector<harness::Job> jobs;
  for (const auto& test : kRows) jobs.push_back({&test, !test.ignored});
  return jobs;
}

// The zero of the tests' time: other moments are written as kStart plus some seconds, so a limit
// can be checked to the second without reading a real clock.
const RunClock::time_point kStart{};

// Every event as a line, in order: "start a", "a passed", "notice a: ...".
class Recorder final : public harness::Reporter {
 public:
  void test_started(const harness::TestDescriptor& test) override {
    lines.push_back("start " + std::string(test.name));
  }
  // Builds a line from the parts that are there: a result without message or failed attempts gives
  // "b passed", one with both gives "a failed: why after 2 failed".
  void test_finished(const harness::TestResult& result) override {
    // Indexed by the numeric value of Status, so the order must be that of the enum; a status
    // added or moved there has to be added or moved here.
    static constexpr std::array kNames{"passed", "failed", "ignored", "interrupted", "skipped"};
    std::string line =
        std::string(result.test->name) + " " + kNames[static_cast<std::size_t>(result.status)];
    if (!result.message.empty()) line += ": " + result.message;
    if (!result.failed_attempts.empty()) {
      line += " after " + std::to_string(result.failed_attempts.size()) + " failed";
    }
    lines.push_back(line);
  }
  void test_notice(const harness::TestDescriptor& test, std::string_view text) override {
    lines.push_back("notice " + std::string(test.name) + ": " + std::string(text));
  }
  // Stays empty until the run reports its end, which lets a test tell a completed report from one
  // that was cut short.
  void run_finished(const harness::RunSummary& summary) override { finished = summary; }

  std::vector<std::string> lines;
  std::optional<harness::RunSummary> finished;
};

// Ends each line with a newline, so an expected text of several lines also proves that they follow
// one another directly.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Leaves failed_attempts and the other members at their defaults. The failed attempts that a
// Recorder shows were therefore added by the policy, not by the test.
harness::TestResult ended(const harness::Claim& claim, Status status, std::string message = {}) {
  return {.test = claim.job->test, .status = status, .message = std::move(message)};
}

// Runs every job on one worker, each attempt ending as `outcomes` says by test name (in turn for
// a test run more than once; passed once they are used up).
harness::RunSummary run_one_by_one(harness::RunPolicy& policy,
                                   std::map<std::string, std::vector<Status>> outcomes) {
  // An empty claim ends the loop, whether the rounds are used up or a limit stopped the run.
  // Ignored jobs are not handed out here; the policy reports them itself.
  while (const auto claim = policy.claim(0, kStart)) {
    // A name without an entry gets an empty list, which reads as passed. The map is a copy, so
    // using it up leaves the caller's table as it was.
    auto& left = outcomes[claim->job->test->name];
    const Status status = left.empty() ? Status::passed : left.front();
    // Takes one status per attempt: {passed, passed, failed} for b lets it pass in rounds one and
    // two and fail in the third.
    if (!left.empty()) left.erase(left.begin());
    // Failures alone carry a message, the "why" that the expected lines show.
    policy.finish(0, ended(*claim, status, status == Status::failed ? "why" : ""));
  }
  return policy.summary(kStart + seconds(1));
}

}  // namespace

// The names of the tests reported as finished, in order.
std::string finished_names(const std::vector<std::string>& lines) {
  std::string names;
  for (const auto& line : lines) {
    // What is left after these two kinds are passed over is one line per finished test, ignored
    // ones included.
    if (line.starts_with("start ") || line.starts_with("notice ")) continue;
    // The name is the text before the first blank, so "b passed after 1 failed" gives "b".
    names += (names.empty() ? "" : " ") + line.substr(0, line.find(' '));
  }
  return names;
}

// Drives the same five rows through several limits and compares which tests finished, how many did
// not run and what the stopping test was told. The ignored c counts as finished, so a round in
// full reads "a b c d e".
HARNESS_TEST(a_run_takes_its_rounds_and_stops_after_its_allowed_failures) {
  using Outcomes = std::map<std::string, std::vector<Status>>;
  // One failure for each of a and d: a second round finds the lists used up, and both pass in it.
  const Outcomes a_and_d{{"a", {Status::failed}}, {"d", {Status::failed}}};
  struct Case {
    const char* name;
    harness::RunLimits limits;
    Outcomes outcomes;
    const char* finished;
    std::size_t not_run;
    // The reason follows from the limits and the failures, not from the count: the case that fails
    // on the last test, e, has nothing left to run and still expects the first-failure reason.
    // Without a stop it reads "interrupted".
    const char* reason;
    const char* notice;  // what the test that stopped the run is told; empty: none
  };
  // The counts of tests not run are what the rounds still owed. Three rounds of five are 15 tests;
  // a stop at a in round two has 6 finished and leaves 9. With rounds = 0 there is no total, so a
  // stop at b in round three leaves the 3 of that round.
  const Case cases[] = {
      {"no limit", {}, a_and_d, "a b c d e", 0, "interrupted", ""},
      {"first failure",
       {.max_failures = 1},
       a_and_d,
       "a",
       4,
       "the run stopped at its first failure",
       "notice a: failed; the run stops at its first failure: 4 tests did not run"},
      {"two failures",
       {.max_failures = 2},
       a_and_d,
       "a b c d",
       1,
       "the run stopped at 2 failed tests",
       "notice d: failed; the run stops at 2 failed tests: 1 test did not run"},
      {"no stop after the last test",
       {.max_failures = 1},
       {{"e", {Status::failed}}},
       "a b c d e",
       0,
       "the run stopped at its first failure",
       ""},
      {"two rounds", {.rounds = 2}, a_and_d, "a b c d e a b c d e", 0, "interrupted", ""},
      {"rounds until a failure",
       {.max_failures = 1, .rounds = 0},
       {{"b", {Status::passed, Status::passed, Status::failed}}},
       "a b c d e a b c d e a b",
       3,
       "the run stopped at its first failure",
       "notice b: failed; the run stops at its first failure: 3 tests did not run"},
      {"at most three rounds until a failure",
       {.max_failures = 1, .rounds = 3},
       {{"a", {Status::passed, Status::failed}}},
       "a b c d e a",
       9,
       "the run stopped at its first failure",
       "notice a: failed; the run stops at its first failure: 9 tests did not run"},
  };
  for (const Case& c : cases) {
    const auto jobs = all_jobs();
    Recorder recorder;
    // One worker keeps the order fixed. The 7 is the number of filtered-out tests, which the
    // policy just hands on to the summary checked below.
    harness::RunPolicy policy(jobs, 1, c.limits, 7, recorder, kStart);
    const auto summary = run_one_by_one(policy, c.outcomes);
    harness::require_eq(finished_names(recorder.lines), std::string(c.finished), c.name);
    harness::require_eq(summary.not_run, c.not_run, c.name);
    harness::require_eq(summary.not_run_reason, std::string(c.reason), c.name);
    harness::require(!summary.interrupted_run, "a stop after failures is no interrupt");
    harness::require_eq(summary.filtered_out, std::size_t{7});
    // Joins the notices instead of looking for one, so a second notice, or one where none is
    // expected, fails the comparison too.
    std::string notices;
    for (const auto& line : recorder.lines) {
      if (line.starts_with("notice ")) notices += line;
    }
    harness::require_eq(notices, std::string(c.notice), c.name);
  }
}

// Line c has no "start" before it, and the run still exits with 0: an ignored test counts neither
// as passed nor as a failure.
HARNESS_TEST(an_ignored_test_is_reported_without_starting) {
  const auto jobs = all_jobs();
  Recorder recorder;
  harness::RunPolicy policy(jobs, 1, {}, 0, recorder, kStart);
  const auto summary = run_one_by_one(policy, {});
  harness::require_eq(joined(recorder.lines),
                      std::string("start a\na passed\nstart b\nb passed\nc ignored\nstart d\n"
                                  "d passed\nstart e\ne passed\n"));
  harness::require_eq(summary.passed, std::size_t{4});
  harness::require_eq(summary.ignored, std::size_t{1});
  harness::require_eq(harness::exit_status(summary), 0);
}

// With rounds = 0 the run goes on until a failure, and an ignored test cannot fail. The policy has
// to see that nothing can run and end after one round, or the loop in run_one_by_one would not
// return.
HARNESS_TEST(rounds_without_an_end_take_a_selection_of_ignored_tests_once) {
  const auto jobs = all_jobs();
  Recorder recorder;
  // A span over the single job at index 2, which is c.
  harness::RunPolicy policy(std::span<const harness::Job>(&jobs[2], 1), 1,
                            {.max_failures = 1, .rounds = 0}, 0, recorder, kStart);
  const auto summary = run_one_by_one(policy, {});
  harness::require_eq(joined(recorder.lines), std::string("c ignored\n"));
  harness::require_eq(summary.not_run, std::size_t{0});
}

HARNESS_TEST(a_failed_attempt_runs_again_until_it_passes_or_the_attempts_are_used_up) {
  const auto jobs = all_jobs();
  const std::span<const harness::Job> first_two(jobs.data(), 2);
  Recorder recorder;
  // The 3 counts the first attempt, so a test gets at most two more. Here a uses up all three,
  // while b fails once and then passes because its list is empty.
  harness::RunPolicy policy(first_two, 1, {.max_attempts = 3}, 0, recorder, kStart);
  const auto summary = run_one_by_one(
      policy, {{"a", {Status::failed, Status::failed, Status::failed}}, {"b", {Status::failed}}});
  harness::require_eq(joined(recorder.lines),
                      std::string("start a\n"
                                  "notice a: failed on attempt 1 of 3; running it again\n"
                                  "notice a: failed on attempt 2 of 3; running it again\n"
                                  "a failed: why after 2 failed\n"
                                  "start b\n"
                                  "notice b: failed on attempt 1 of 3; running it again\n"
                                  "b passed after 1 failed\n"));
  // The three failed attempts of a make one failed test, and b, which passed on its second
  // attempt, makes one flaky test.
  harness::require_eq(summary.failed, std::size_t{1});
  harness::require_eq(summary.flaky, std::size_t{1});
  harness::require_eq(summary.max_attempts, 3u);
}

// An attempt's failures as one line: "message at file:line", each separated by "; ".
std::string failures_line(const std::vector<harness::CheckFailure>& failures) {
  std::string line;
  for (const harness::CheckFailure& failure : failures) {
    // The place is optional: a failure without one adds its message alone, as in "first 1 at
    // t.cpp:1; second 1".
    if (!line.empty()) line += "; ";
    line += failure.message;
    if (failure.at) line += " at " + failure.at->file + ":" + std::to_string(failure.at->line);
  }
  return line;
}

HARNESS_TEST(each_failed_attempt_keeps_what_it_failed_with) {
  const auto jobs = all_jobs();
  const std::span<const harness::Job> first(jobs.data(), 1);
  // Keeps whole results where Recorder keeps lines, because the checks below look into the members
  // of each failed attempt.
  struct Keeper final : harness::Reporter {
    void test_finished(const harness::TestResult& result) override { results.push_back(result); }
    std::vector<harness::TestResult> results;
  } keeper;
  harness::RunPolicy policy(first, 1, {.max_attempts = 3}, 0, keeper, kStart);
  // Attempts 1 and 2 fail and 3 passes, after which claim has nothing more to give and the loop
  // ends. The number goes into each text and line number, so details mixed up between attempts
  // would show.
  for (unsigned attempt = 1; const auto claim = policy.claim(0, kStart); ++attempt) {
    const std::string n = std::to_string(attempt);
    harness::TestResult result = ended(*claim, attempt < 3 ? Status::failed : Status::passed);
    if (attempt < 3) {
      result.message = "first " + n + "\nsecond " + n;
      result.failure_type = harness::FailureType::check;
      result.failed_at = harness::SourcePlace{"t.cpp", attempt};
      // One failure with a place and one without, to see that both kinds come through.
      result.failures = {{"first " + n, harness::SourcePlace{"t.cpp", attempt}},
                         {"second " + n, std::nullopt}};
      result.output.append(harness::StandardStream::out, "wrote " + n);
    }
    policy.finish(0, std::move(result));
  }
  // The failed attempts are not finished tests of their own: one result arrives, with the two
  // attempts inside it.
  harness::require_eq(keeper.results.size(), std::size_t{1});
  const auto& attempts = keeper.results.front().failed_attempts;
  harness::require_eq(attempts.size(), std::size_t{2});
  // Attempts are kept oldest first: index 0 must hold what attempt 1 wrote and failed with, index
  // 1 what attempt 2 did.
  for (unsigned i = 0; i < attempts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string which = "attempt " + n;
    harness::require_eq(attempts[i].message, "first " + n + "\nsecond " + n, which);
    harness::require_eq(attempts[i].output.all(), "wrote " + n, which);
    // Checked before the next line looks into the optional, which must not be done while it is
    // empty.
    harness::require_eq(attempts[i].failed_at.has_value(), true, which);
    harness::require_eq(attempts[i].failed_at->line, i + 1, which);
    harness::require_eq(failures_line(attempts[i].failures),
                        "first " + n + " at t.cpp:" + n + "; second " + n, which);
  }
}

// Both limits are set so that a skip taken for a failure would show: three attempts would add a
// notice and a second start, and one allowed failure would keep b from starting.
HARNESS_TEST(a_skipped_test_is_neither_passed_nor_failed_nor_run_again) {
  const auto jobs = all_jobs();
  const std::span<const harness::Job> first_two(jobs.data(), 2);
  Recorder recorder;
  harness::RunPolicy policy(first_two, 1, {.max_attempts = 3, .max_failures = 1}, 0, recorder,
                            kStart);
  const auto summary = run_one_by_one(policy, {{"a", {Status::skipped}}, {"b", {Status::skipped}}});
  harness::require_eq(joined(recorder.lines),
                      std::string("start a\na skipped\nstart b\nb skipped\n"));
  harness::require_eq(summary.skipped, std::size_t{2});
  // The counts are unsigned, so a sum of zero means that each is zero.
  harness::require_eq(summary.passed + summary.failed + summary.not_run, std::size_t{0});
}

namespace {

struct SkipStatusCase {
  harness::RowName name;
  std::size_t passed, failed, skipped;
  // 0 stands for a run without a status of its own for skipped tests; such a run exits with 0.
  unsigned skip_status;
  int exit_status;
};

// The skip status is used when at least one test skipped and none passed or failed. One pass
// beside the skip gives 0, one failure gives 101, and a run with no tests at all gives 0, not 77.
const SkipStatusCase kSkipStatusCases[] = {
    {"all_skipped_without_a_skip_status", 0, 0, 2, 0, 0},
    {"all_skipped", 0, 0, 2, 77, 77},
    {"one_passed_beside", 1, 0, 1, 77, 0},
    {"one_failed_beside", 0, 1, 1, 77, 101},
    {"none_ran", 0, 0, 0, 77, 0},
};

}  // namespace

HARNESS_TABLE_TEST(the_exit_status_of_a_run_whose_tests_skipped, kSkipStatusCases,
                   const SkipStatusCase& c) {
  harness::RunSummary summary;
  summary.passed = c.passed;
  summary.failed = c.failed;
  summary.skipped = c.skipped;
  harness::require_eq(harness::exit_status(summary, c.skip_status), c.exit_status);
}

// Two workers hold a and b when the interrupt comes. What a then fails with is read as a result of
// the interrupt, while b may still pass.
HARNESS_TEST(a_first_interrupt_lets_the_running_tests_return_and_starts_no_more) {
  const auto jobs = all_jobs();
  Recorder recorder;
  harness::RunPolicy policy(jobs, 2, {.max_attempts = 2}, 0, recorder, kStart);
  const auto first = policy.claim(0, kStart);
  const auto second = policy.claim(1, kStart);
  // The first argument is the number of interrupts so far, not whether a new one came, so later
  // ticks repeat the same number.
  const auto actions = policy.tick(1, kStart + seconds(1));
  harness::require_eq(actions.interrupt, 1u);
  harness::require(actions.end_run == harness::EndRun::no, "a first interrupt waits");
  // A failure after the interrupt is its doing, and is not run again.
  policy.finish(0, ended(*first, Status::failed, "child ended"));
  policy.finish(1, ended(*second, Status::passed));
  harness::require(!policy.claim(0, kStart).has_value(), "a test started after the interrupt");
  const auto summary = policy.summary(kStart + seconds(2));
  harness::require_contains(joined(recorder.lines),
                            "a interrupted: interrupted while running; then: child ended\n"
                            "b passed\n");
  harness::require_eq(summary.interrupted, std::size_t{1});
  // c, d and e: the ignored c was not reached either, so it counts as not run.
  harness::require_eq(summary.not_run, std::size_t{3});
  harness::require(summary.interrupted_run, "the run reads as interrupted");
  harness::require_eq(harness::exit_status(summary), 101);
}

// Two settings of the same limits: by default a second interrupt ends the run at once, and with
// end_tests the run asks for its tests to be ended and waits for them.
HARNESS_TEST(a_second_interrupt_ends_a_run_on_threads_at_once_and_processes_after_a_grace) {
  const auto jobs = all_jobs();
  {
    Recorder recorder;
    harness::RunPolicy policy(jobs, 1, {}, 0, recorder, kStart);
    (void)policy.claim(0, kStart);
    (void)policy.tick(1, kStart);
    const auto actions = policy.tick(2, kStart);
    harness::require(actions.end_run == harness::EndRun::interrupted_twice, "threads end the run");
    // Used in place of finish when the run will not wait: it reports the test in progress itself
    // and returns the summary. With a in progress, the other four did not run.
    const auto summary = policy.abandon(kStart + seconds(1));
    harness::require_contains(joined(recorder.lines),
                              "a interrupted: interrupted twice: the run ended without waiting");
    harness::require(summary.interrupted_run, "an interrupted run");
    harness::require_eq(summary.not_run, std::size_t{4});
  }
  {
    Recorder recorder;
    harness::RunPolicy policy(jobs, 1, {.second_interrupt = harness::SecondInterrupt::end_tests}, 0,
                              recorder, kStart);
    (void)policy.claim(0, kStart);
    harness::require_eq(policy.tick(1, kStart).interrupt, 1u);
    // The grace starts with the second interrupt, at second 1. It still holds at second 2 and is
    // over at second 3.
    const auto second = policy.tick(2, kStart + seconds(1));
    harness::require_eq(second.interrupt, 2u, "each interrupt goes on to the processes");
    harness::require(!second.end_tests, "the processes get a grace first");
    harness::require(!policy.tick(2, kStart + seconds(2)).end_tests, "ended within the grace");
    harness::require(policy.tick(2, kStart + seconds(3)).end_tests, "not ended after the grace");
    harness::require(policy.tick(2, kStart + seconds(3)).end_run == harness::EndRun::no,
                     "processes can be waited for");
  }
}

// At second 3, a has run for 3 s and is past its limit of 2 s, while b, claimed one second later,
// has run for exactly 2 s and is not. So a is the one that failed and b is interrupted on its
// account.
HARNESS_TEST(a_test_past_the_time_limit_ends_the_run_and_names_itself_to_the_others) {
  const auto jobs = all_jobs();
  Recorder recorder;
  harness::RunPolicy policy(jobs, 2, {.timeout = seconds(2)}, 0, recorder, kStart);
  (void)policy.claim(0, kStart);
  (void)policy.claim(1, kStart + seconds(1));
  harness::require(policy.tick(0, kStart + seconds(2)).end_run == harness::EndRun::no,
                   "ended at the limit, not past it");
  const auto actions = policy.tick(0, kStart + seconds(3));
  harness::require(actions.end_run == harness::EndRun::test_timed_out, "the run goes on");
  harness::require(actions.end_tests, "what the tests started is left running");
  // Reports both tests in progress: the one past its limit with the counts of what it cost, the
  // other with the name of the test that ended the run.
  const auto summary = policy.abandon(kStart + seconds(3));
  harness::require_contains(joined(recorder.lines),
                            "a failed: timed out after 2 s, which ends the run (a test on a "
                            "thread cannot be stopped): 3 tests did not run and 1 test in "
                            "progress was interrupted\n"
                            "b interrupted: interrupted: the run ended when a timed out after "
                            "2 s\n");
  harness::require_eq(summary.failed, std::size_t{1});
  harness::require_eq(summary.not_run, std::size_t{3});
  harness::require_eq(summary.not_run_reason, std::string("a test timed out"));
  harness::require(!summary.interrupted_run, "a time limit is no interrupt");
}

// With a single job nothing is lost by the timeout, so the message must stop after the time and
// leave out the counts.
HARNESS_TEST(the_last_test_past_the_time_limit_says_only_that) {
  const auto jobs = all_jobs();
  Recorder recorder;
  harness::RunPolicy policy(std::span<const harness::Job>(jobs.data(), 1), 1,
                            {.timeout = seconds(2)}, 0, recorder, kStart);
  (void)policy.claim(0, kStart);
  (void)policy.tick(0, kStart + seconds(3));
  (void)policy.abandon(kStart + seconds(3));
  harness::require_eq(recorder.lines.back(), std::string("a failed: timed out after 2 s"));
}

// Both notices are given once, although the ticks go on after each was due.
HARNESS_TEST(the_run_names_a_long_runner_once_and_who_it_waits_for_after_an_interrupt) {
  const auto jobs = all_jobs();
  Recorder recorder;
  harness::RunPolicy policy(jobs, 1,
                            {.long_running_notice = seconds(60), .awaited_notice = seconds(3)}, 0,
                            recorder, kStart);
  (void)policy.claim(0, kStart);
  // At 59 s the notice is not due yet, at 61 s it is, and at 62 s and 63 s it must not come again.
  for (const int second : {59, 61, 62, 63}) (void)policy.tick(0, kStart + seconds(second));
  (void)policy.tick(1, kStart + seconds(64));
  // The interrupt came at second 64 and the notice is due after 3 s, so these ticks cover the time
  // before and after it.
  for (const int second : {65, 66, 67, 68, 69}) (void)policy.tick(1, kStart + seconds(second));
  harness::require_eq(joined(recorder.lines),
                      std::string("start a\n"
                                  "notice a: has been running for over 60 seconds\n"
                                  "notice a: has not returned since the interrupt; waiting for "
                                  "it (interrupt again to stop at once)\n"));
}

namespace {

// A clock and interrupts the test sets; ending the process throws, so the test sees it.
class FakeSystem final : public harness::RunSystem {
 public:
  // A type of its own, so that the test can tell this end from another exception.
  struct Ended : std::runtime_error {
    Ended() : std::runtime_error("ended") {}
  };

  RunClock::time_point now() override { return kStart + seconds(clock.load()); }
  unsigned interrupt_count() override { return interrupts.load(); }
  // Must not return, as a real end of the process would not. The status is stored before the
  // throw, or the test could not read it.
  [[noreturn]] void end_process(int status) override {
    exit_status = status;
    throw Ended();
  }

  // Atomic because once_blocked changes them on another thread while the scheduler reads them.
  std::atomic<int> clock{0};
  std::atomic<unsigned> interrupts{0};
  std::optional<int> exit_status;
};

// Passes every test but "b", which blocks until the run ends the tests, then fails.
class FakeRunner final : public harness::TestRunner {
 public:
  explicit FakeRunner(unsigned workers) : workers_(workers) {}

  // Workers call this on their own threads. For b it reports that it is blocked and then waits;
  // the predicate also covers an end_tests that came before the wait and wake-ups without a cause.
  harness::TestResult run(unsigned, const harness::Claim& claim, harness::Reporter&) override {
    if (std::string_view(claim.job->test->name) != "b") return ended(claim, Status::passed);
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ended_; });
    return ended(claim, Status::failed, "its child was ended");
  }
  // Passes the interrupt on to the blocked test, which then returns a failure that the policy has
  // to read as interrupted.
  void interrupt(unsigned count) override {
    interrupts.push_back(count);
    end_tests();
  }
  void end_tests() override {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // No more workers than jobs: 8 asked for with 4 jobs gives 4.
  unsigned workers(std::size_t jobs) const override {
    return std::min<unsigned>(workers_, static_cast<unsigned>(jobs));
  }

  // Shares changed_ with the blocked test, each waiting for a flag of its own; this is why both
  // sides use notify_all and not notify_one.
  void wait_until_blocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked_; });
  }

  std::vector<unsigned> interrupts;

 private:
  unsigned workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false;
  // Not reset once set, so a runner serves one run; each test makes a new one.
  bool ended_ = false;
};

// Does `then` on a thread of its own once test "b" is blocked in `runner`.
std::jthread once_blocked(FakeRunner& runner, std::function<void()> then) {
  // The jthread joins when it is destroyed. Callers declare it after the runner and the system it
  // refers to, so it is joined before they go. If b is not started, that join does not return.
  return std::jthread([&runner, then = std::move(then)] {
    runner.wait_until_blocked();
    then();
  });
}

}  // namespace

// b is left out because nothing here would release it. That leaves a, d and e with two lines each
// and c with one, which makes the 7 lines expected for each number of workers.
HARNESS_TEST(the_scheduler_reports_every_job_once_on_any_number_of_workers) {
  const auto jobs = all_jobs();
  for (const unsigned workers : {1u, 2u, 8u}) {
    std::vector<harness::Job> passing;
    for (const auto& job : jobs) {
      if (std::string_view(job.test->name) != "b") passing.push_back(job);
    }
    FakeSystem system;
    FakeRunner runner(workers);
    Recorder recorder;
    const auto summary = harness::schedule(passing, {}, 3, runner, recorder, system);
    const std::string context = std::to_string(workers) + " workers";
    harness::require_eq(summary.passed, std::size_t{3}, context);
    harness::require_eq(summary.ignored, std::size_t{1}, context);
    harness::require_eq(summary.filtered_out, std::size_t{3}, context);
    harness::require_eq(recorder.lines.size(), std::size_t{7}, context);
  }
}

// Tests that take no time keep every worker coming back for the scheduler's lock at once, and
// those that find it taken step back: each still gets its turn, and every test is reported once.
HARNESS_TEST(the_scheduler_reports_every_one_of_many_instant_tests_once) {
  constexpr std::size_t kTests = 5'000;
  // The same row for each job: only the totals matter, a start and a finish per job, so 10,000
  // lines.
  const std::vector<harness::Job> jobs(kTests, harness::Job{&kRows[0], true});
  for (const unsigned workers : {2u, 8u}) {
    FakeSystem system;
    FakeRunner runner(workers);
    Recorder recorder;
    const auto summary = harness::schedule(jobs, {}, 0, runner, recorder, system);
    const std::string context = std::to_string(workers) + " workers";
    harness::require_eq(summary.passed, kTests, context);
    harness::require_eq(recorder.lines.size(), 2 * kTests, context);
  }
}

// One worker passes a and then blocks in b, where the interrupt reaches it. b ends as interrupted,
// and c, d and e are not run.
HARNESS_TEST(the_scheduler_passes_an_interrupt_on_and_waits_for_the_running_test) {
  const auto jobs = all_jobs();
  FakeSystem system;
  FakeRunner runner(1);
  Recorder recorder;
  const std::jthread interrupter = once_blocked(runner, [&] { system.interrupts = 1; });
  const auto summary = harness::schedule(jobs, {}, 0, runner, recorder, system);
  harness::require_eq(runner.interrupts.size(), std::size_t{1});
  harness::require_eq(summary.passed, std::size_t{1});
  harness::require_eq(summary.interrupted, std::size_t{1});
  harness::require_eq(summary.not_run, std::size_t{3});
  harness::require(!system.exit_status.has_value(), "an interrupted run ended the process");
}

// The clock jumps from 0 to 5 once b is blocked, past the limit of 2 s. Ending the process comes
// as an exception out of schedule, and by then the summary must have been reported, because a real
// process would write nothing more.
HARNESS_TEST(the_scheduler_ends_the_process_with_the_report_whole_when_a_test_times_out) {
  const auto jobs = all_jobs();
  FakeSystem system;
  FakeRunner runner(2);
  Recorder recorder;
  const std::jthread clock = once_blocked(runner, [&] { system.clock = 5; });
  harness::require_throws<FakeSystem::Ended>(
      [&] { (void)harness::schedule(jobs, {.timeout = seconds(2)}, 0, runner, recorder, system); },
      harness::AnyException{}, "the run waited for a test past its time limit");
  harness::require_eq(system.exit_status, std::optional<int>(101));
  harness::require_value(recorder.finished, "the summary");
  harness::require_contains(joined(recorder.lines), "b failed: timed out after 2 s");
}
