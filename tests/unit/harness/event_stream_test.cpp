// The event file between the process that runs the tests and the one that reports them: every
// event arrives whole and unchanged, also past the file's first size, and a reader knows which
// tests are still running when the events stop.

#include "event_stream.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/temp_dir.hpp"

namespace {

// Sends reporter events through a real file and checks what comes out at the other end. An
// EventWriter appends events to the path, an EventFile takes the bytes added since the last take,
// and an EventReader turns them back into calls on a Reporter, here one that records them. Writer
// and reader are both given these rows, and the reader's tests point into them. Tests that need
// several steps use Follower, the others feed a reader directly.
const harness::TestDescriptor kRows[] = {
    {"first", false, nullptr, "a.cpp", 1, 1, 1, 6, {}, {}, nullptr},
    {"second", false, nullptr, "a.cpp", 2, 1, 2, 7, {}, {}, nullptr},
    {"third", false, nullptr, "a.cpp", 3, 1, 3, 6, {}, {}, nullptr},
};

// What reached it, a line per event; the output of finished tests kept whole.
class Recorder final : public harness::Reporter {
 public:
  void run_started(const harness::RunStart& start) override {
    events += "run_started " + std::to_string(start.tests.size()) + "\n";
  }
  void test_started(const harness::TestDescriptor& test) override {
    events += std::string("test_started ") + test.name + "\n";
  }
  void test_finished(const harness::TestResult& result) override {
    // An empty message still leaves the space before the line's end, as in "test_finished first
    // \n", which the expected texts must include.
    events += std::string("test_finished ") + result.test->name + " " + result.message + "\n";
    outputs.push_back(result.output.all());
  }

  std::string events;
  std::vector<std::string> outputs;
};

// An event file in a directory of its own.
struct Events {
  // The order of the members matters: the path is built from the directory, and the file is opened
  // at that path. They are destroyed in reverse, so the file is closed before its directory goes.
  const platform::TempDir dir;
  const std::filesystem::path path = dir.path() / "events";
  harness::EventFile file{path};
};

// A reader of an event file, and what it passed on.
struct Follower {
  void take(harness::EventFile& file) { reader.feed(file.take()); }

  Recorder recorder;
  // Declared after the recorder, which it is given at construction and calls from feed.
  harness::EventReader reader{kRows, recorder};
};

// What reached it, kept whole.
class Keeper final : public harness::Reporter {
 public:
  // The parameter hides the member of the same name, hence this->.
  void run_started(const harness::RunStart& start) override { this->start = start; }
  void test_finished(const harness::TestResult& result) override { this->result = result; }
  void run_finished(const harness::RunSummary& summary) override { this->summary = summary; }

  harness::RunStart start;
  harness::TestResult result;
  harness::RunSummary summary;
};

// The notices that reached it.
class NoticeKeeper final : public harness::Reporter {
 public:
  void test_notice(const harness::TestDescriptor&, std::string_view text) override {
    // Copies the text, so that the kept notices do not depend on how long the reader's bytes live.
    texts.emplace_back(text);
  }

  std::vector<std::string> texts;
};

// A selection of kRows, by row, in the order the run takes them.
struct SelectionCase {
  harness::RowName name;
  std::vector<std::size_t> rows;
};

const SelectionCase kSelections[] = {
    {"every_row_in_order", {0, 1, 2}},
    {"rows_with_a_gap", {0, 2}},
    {"rows_reversed", {2, 1, 0}},
    {"rows_shuffled", {1, 2, 0}},
    {"one_row", {1}},
    {"no_row", {}},
};

// A result of every shape a test ends with, the durations a clock gives and those it does not.
struct ResultCase {
  harness::RowName name;
  harness::TestResult result;
};

// Standard error comes first and output second, so a comparison of the pieces also shows whether
// the order between the two streams survived.
harness::TestResult with_output(harness::TestResult result) {
  result.output.append(harness::StandardStream::err, "said");
  result.output.append(harness::StandardStream::out, "done");
  return result;
}

// The durations are fractions of a second held in a double. Sent as whole nanoseconds, 1e-10 s
// would arrive as 0 and 1.0 / 3 as 0.333333333, so both rows demand that the double itself is
// carried. 1e7 s is about 115.7 days. The last row has one failure with a place and one without.
const ResultCase kResults[] = {
    {"pass_timed_by_a_clock", {.test = &kRows[1], .elapsed = std::chrono::nanoseconds(137)}},
    {"pass_in_no_time", {.test = &kRows[1]}},
    {"pass_in_a_fraction_of_a_nanosecond",
     {.test = &kRows[1], .elapsed = std::chrono::duration<double>(1e-10)}},
    {"pass_in_a_third_of_a_second",
     {.test = &kRows[1], .elapsed = std::chrono::duration<double>(1.0 / 3)}},
    {"pass_over_a_hundred_days",
     {.test = &kRows[1], .elapsed = std::chrono::duration<double>(1e7)}},
    {"pass_with_output",
     with_output({.test = &kRows[1], .elapsed = std::chrono::nanoseconds(1'500)})},
    {"skip_with_its_reason",
     {.test = &kRows[2], .status = harness::Status::skipped, .message = "no network"}},
    {"failure_with_recorded_checks",
     {.test = &kRows[0],
      .status = harness::Status::failed,
      .message = "one\ntwo",
      .elapsed = std::chrono::milliseconds(12),
      .failure_type = harness::FailureType::check,
      .failed_at = harness::SourcePlace{"a.cpp", 4},
      .failures = {{"one", harness::SourcePlace{"a.cpp", 4}}, {"two", std::nullopt}}}},
};

}  // namespace

HARNESS_TEST(events_arrive_whole_past_the_first_size_of_the_file) {
  Events events;
  harness::EventWriter writer(events.path, kRows);
  Follower follower;
  const auto take = [&] { follower.take(events.file); };

  harness::RunStart start;
  for (const harness::TestDescriptor& row : kRows) start.tests.push_back(&row);
  writer.run_started(start);
  writer.test_started(kRows[0]);
  // Takes the first events while the file is still small, so that the reader has to follow its
  // growth rather than open it already grown.
  take();
  // Far more than the file holds at first: writer and reader both map it again.
  std::string output(5 << 20, '\0');
  // The output is 5,242,880 bytes. A period of 251 does not divide a power of two, so a block put
  // in the wrong place shows: a shift of 4096 bytes, for instance, moves the pattern by 80. The
  // bytes also include zeros, which must not end the text.
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<char>(i % 251);
  harness::TestResult result{&kRows[0], harness::Status::failed,     "why", {},
                             {},        harness::FailureType::check, {}};
  result.output.append(harness::StandardStream::out, output);
  writer.test_finished(result);
  writer.test_started(kRows[1]);
  take();
  // A take that repeated bytes would add lines to the recorder's events, which are compared below.
  take();  // nothing new

  const Recorder& recorder = follower.recorder;
  const harness::EventReader& reader = follower.reader;
  harness::require_eq(recorder.events,
                      std::string("run_started 3\ntest_started first\n"
                                  "test_finished first why\ntest_started second\n"));
  // The size is tested first, so the index is reached only when there is one output.
  HARNESS_REQUIRE(recorder.outputs.size() == 1 && recorder.outputs[0] == output);
  HARNESS_REQUIRE(reader.run_started() && !reader.run_finished());
  // The first test finished and the second only started, so the second alone counts as running, as
  // it would if its process had died here.
  harness::require_eq(reader.running().size(), std::size_t{1});
  harness::require_eq(std::string(reader.running()[0]->name), std::string("second"));
  harness::require_eq(reader.tallies().failed, std::size_t{1});
}

// An isolated run hands each event file on to the next test's process once the last one ended,
// grown as that one left it: the reader then sees the new writer's events alone.
HARNESS_TEST(a_cleared_file_passes_on_the_next_writers_events_alone) {
  // The inner block ends the first writer and its follower before the file is cleared. The 3 MiB
  // of output make the file grow, so the second writer starts on a file larger than a new one.
  Events events;
  {
    harness::EventWriter writer(events.path, kRows);
    Follower follower;
    harness::TestResult result{&kRows[0], harness::Status::passed, "", {}, {}, {}, {}};
    result.output.append(harness::StandardStream::out, std::string(3 << 20, 'x'));
    writer.test_finished(result);
    follower.take(events.file);
    harness::require_eq(follower.recorder.events, std::string("test_finished first \n"));
  }
  events.file.clear();

  harness::EventWriter writer(events.path, kRows);
  // A new follower, since a reader carries on from what it was fed before: its recorder and its
  // list of running tests must hold nothing of the first writer's run.
  Follower follower;
  writer.test_started(kRows[2]);
  follower.take(events.file);
  follower.take(events.file);  // nothing new
  harness::require_eq(follower.recorder.events, std::string("test_started third\n"));
  harness::require_eq(follower.reader.running().size(), std::size_t{1});
}

// Numbers take as many bytes as they need: each size, up to the largest, comes back unchanged.
HARNESS_TEST(numbers_of_every_size_arrive_unchanged) {
  // The values sit on both sides of the sizes where an encoding may need another byte or overflow:
  // 127 and 128 around 2^7, 16,383 and 16,384 around 2^14, then the largest unsigned and the
  // largest 64-bit number.
  constexpr std::uint64_t kNumbers[] = {0,
                                        1,
                                        127,
                                        128,
                                        16'383,
                                        16'384,
                                        std::uint64_t{1} << 32,
                                        ~0u,
                                        std::uint64_t{1} << 63,
                                        ~std::uint64_t{0}};
  for (const std::uint64_t number : kNumbers) {
    Events events;
    harness::EventWriter writer(events.path, kRows);
    // Fields of type unsigned get the low bits: with 32 bits, 2^32 and 2^63 become 0, and the
    // largest 64-bit number becomes 4,294,967,295.
    const auto small = static_cast<unsigned>(number);
    // The stream carries values without judging them: the shard index here equals the shard count,
    // which no real run would ask for. The tests are given out of row order, and the first row's
    // neighbour is left out.
    harness::RunStart start{{&kRows[2], &kRows[0]}, number, {"f"}, {}, true, small, small};
    start.rounds = small;
    writer.run_started(start);
    harness::TestResult result{&kRows[1],
                               harness::Status::failed,
                               "why",
                               {},
                               std::chrono::duration<double>(0.25),
                               harness::FailureType::timeout,
                               harness::SourcePlace{"b.cpp", small}};
    writer.test_finished(result);
    harness::RunSummary summary;
    summary.passed = number;
    summary.filtered_out = number;
    summary.elapsed = std::chrono::duration<double>(1.5);
    summary.not_run_reason = "a test timed out";
    writer.run_finished(summary);

    Keeper keeper;
    harness::EventReader reader{kRows, keeper};
    // The run's start, the result and the summary arrive in one feed, so the reader must split
    // them itself.
    reader.feed(events.file.take());
    const std::string at = "for " + std::to_string(number);
    harness::require_eq(keeper.start.tests.size(), std::size_t{2}, at);
    harness::require_eq(keeper.start.tests[0]->name, kRows[2].name, at);
    harness::require_eq(keeper.start.shuffle_seed.value_or(0), number, at);
    harness::require_eq(keeper.start.shard_index, small, at);
    harness::require_eq(keeper.start.shard_count, small, at);
    harness::require_eq(keeper.start.exact, true, at);
    harness::require_eq(keeper.start.rounds, small, at);
    harness::require_eq(keeper.result.test->name, kRows[1].name, at);
    harness::require_eq(static_cast<int>(keeper.result.status),
                        static_cast<int>(harness::Status::failed), at);
    harness::require_eq(keeper.result.message, std::string("why"), at);
    // 0.25 here and 1.5 below are exact in binary, so equality is a fair test.
    harness::require_eq(keeper.result.elapsed.count(), 0.25, at);
    harness::require_eq(static_cast<int>(keeper.result.failure_type),
                        static_cast<int>(harness::FailureType::timeout), at);
    harness::require_eq(keeper.result.failed_at.value_or(harness::SourcePlace{}).line, small, at);
    harness::require_eq(keeper.summary.passed, std::size_t{number}, at);
    harness::require_eq(keeper.summary.filtered_out, std::size_t{number}, at);
    harness::require_eq(keeper.summary.elapsed.count(), 1.5, at);
    harness::require_eq(keeper.summary.not_run_reason, std::string("a test timed out"), at);
  }
}

// Checks that the reader rebuilds the selection in the order of the run, not in that of the rows,
// and that an empty selection arrives as an empty one.
HARNESS_TABLE_TEST(selections_arrive_in_their_order, kSelections, const SelectionCase& c) {
  Events events;
  harness::EventWriter writer(events.path, kRows);
  harness::RunStart start;
  for (const std::size_t row : c.rows) start.tests.push_back(&kRows[row]);
  writer.run_started(start);

  Keeper keeper;
  harness::EventReader reader{kRows, keeper};
  reader.feed(events.file.take());
  std::vector<std::size_t> arrived;
  for (const harness::TestDescriptor* test : keeper.start.tests) {
    // Subtracting the start of the array turns the pointer back into a row number. This holds only
    // because the reader hands out pointers into the very array it was given.
    arrived.push_back(static_cast<std::size_t>(test - kRows));
  }
  harness::require_eq(arrived, c.rows);
  harness::require_eq(reader.selected().size(), c.rows.size());
}

HARNESS_TABLE_TEST(results_arrive_unchanged, kResults, const ResultCase& c) {
  Events events;
  harness::EventWriter writer(events.path, kRows);
  // Starting the test first lets the last checks show that its result takes it off the running
  // list again.
  writer.test_started(*c.result.test);
  writer.test_finished(c.result);

  Keeper keeper;
  harness::EventReader reader{kRows, keeper};
  reader.feed(events.file.take());
  const harness::TestResult& result = keeper.result;
  // Compares pointers: the result must refer to the same row, not to a copy of it.
  harness::require_eq(result.test, c.result.test);
  harness::require_eq(static_cast<int>(result.status), static_cast<int>(c.result.status));
  harness::require_eq(result.message, c.result.message);
  // The pieces keep the stream and the order of each write, which the joined text alone would not
  // show.
  harness::require_eq(result.output.pieces(), c.result.output.pieces());
  // Exactly: a report prints what the test's process measured.
  harness::require_eq(result.elapsed.count(), c.result.elapsed.count());
  harness::require_eq(static_cast<int>(result.failure_type),
                      static_cast<int>(c.result.failure_type));
  harness::require_eq(result.failed_at.has_value(), c.result.failed_at.has_value());
  if (result.failed_at) {
    harness::require_eq(result.failed_at->file, c.result.failed_at->file);
    harness::require_eq(result.failed_at->line, c.result.failed_at->line);
  }
  harness::require_eq(result.failures.size(), c.result.failures.size());
  for (std::size_t i = 0; i < result.failures.size(); ++i) {
    harness::require_eq(result.failures[i].message, c.result.failures[i].message);
  }
  HARNESS_REQUIRE(reader.running().empty());
  // The sum is 1 whatever the row's status, so a single check serves passed, failed and skipped
  // results and also catches one counted twice.
  harness::require_eq(reader.tallies().passed + reader.tallies().failed + reader.tallies().skipped,
                      std::size_t{1});
}

// A record's length takes as many bytes as it needs; a reader handed the file a byte at a time
// (as a writer's pages may arrive) still passes on each record whole, once.
HARNESS_TEST(records_of_every_length_arrive_whole_when_read_a_byte_at_a_time) {
  // The lengths gather just below 2^7 and 2^14. A record holds more than its text, so its own
  // length passes those limits when the text is still a few bytes short of them. 0 covers an empty
  // text and 70,000 a long one.
  const std::size_t kLengths[] = {0, 120, 125, 126, 127, 16'380, 16'381, 16'382, 70'000};
  Events events;
  harness::EventWriter writer(events.path, kRows);
  std::vector<std::string> texts;
  for (const std::size_t length : kLengths) {
    // Each text is filled with a letter of its own, from 'a' for the first to 'i' for the ninth,
    // so that swapped or merged records differ in content as well as in length.
    texts.emplace_back(length, static_cast<char>('a' + texts.size()));
    writer.test_notice(kRows[0], texts.back());
  }

  NoticeKeeper keeper;
  harness::EventReader reader{kRows, keeper};
  // Each view covers one loop variable and is good only during its feed. The reader therefore has
  // to keep the bytes of an unfinished record itself, including those of a length cut in two.
  for (const char byte : events.file.take()) reader.feed(std::string_view(&byte, 1));
  harness::require_eq(keeper.texts, texts);
}

HARNESS_TEST(a_record_length_no_writer_makes_is_refused) {
  NoticeKeeper keeper;
  harness::EventReader reader{kRows, keeper};
  // Only the length is fed, with no event behind it. The reader must refuse at once, since waiting
  // for the rest would look just like a writer that is still busy.
  harness::require_throws<std::runtime_error>([&] { reader.feed("\xff\xff\xff\xff\xff\x01"); },
                                              [](const std::runtime_error& error) {
                                                return std::string_view(error.what()) ==
                                                       "event too long";
                                              });
}
