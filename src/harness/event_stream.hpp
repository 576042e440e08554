#pragma once
// The events of a run, written by the process that runs the tests to a file that the process
// which started it reads as it grows. Both map the file: each event goes into the shared pages
// whole as it happens, without a system call, and stays there whatever ends the tests' process,
// so the reader knows every test that finished and every test still running.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.hpp"
#include "platform/shared_file.hpp"
#include "reporter.hpp"

namespace harness {

/// How long a reader of an event file sleeps when nothing new came: short, since it delays
/// lines.
inline constexpr std::chrono::milliseconds kIdleWait{2};
/// How long a reader that just found events sleeps first when nothing new comes next; each
/// quiet round doubles it up to kIdleWait, so that a busy writer is followed closely and a quiet
/// one costs few wake-ups.
inline constexpr std::chrono::microseconds kFirstIdleWait{100};

/// The reading end of an event file: creates the file, empty, for an EventWriter to fill.
/// Throws std::system_error when it cannot be created or mapped.
class EventFile {
 public:
  explicit EventFile(const std::filesystem::path& file);
  /// Makes a file without a name on disk, for a writer in a copy of this process (see
  /// platform::SharedFile).
  EventFile();

  /// The path a writer opens.
  const std::filesystem::path& name() const noexcept { return file_.name(); }

  /// The whole events written since the last call; valid until the next call. Throws
  /// std::system_error when the file, grown by the writer, cannot be mapped again.
  std::string_view take();

  /// Whether the writer's process noted a crash on a thread that no test owns (see
  /// EventWriter::note_unowned_crashes).
  bool crashed_on_unowned_thread() const noexcept;

  /// Tells the writer, before it starts, the salt of the marks of a DescriptorCapture that reads
  /// its standard output and error, so that it marks where a test's output ends (see
  /// EventWriter::mark_test_end).
  void offer_output_marks(std::string_view salt);
  /// Tells the writer that output arrived on those streams; from any thread.
  void count_output_seen() noexcept;

  /// Empties the file for the next writer, which must start after this returns and after the
  /// last writer ended.
  void clear() noexcept;

 private:
  platform::SharedFile file_;
  // The header mapped apart, so that it stays where it is for other threads while the events'
  // mapping grows.
  platform::SharedFile header_;
  std::uint64_t taken_ = 0;
};

/// A Reporter that appends every event to a file an EventFile made, naming tests by their row in
/// `rows`. Throws std::system_error from the constructor when the file cannot be opened, and
/// from an event when the file cannot be grown to take it.
class EventWriter final : public Reporter {
 public:
  EventWriter(const std::filesystem::path& file, std::span<const TestDescriptor> rows);
  ~EventWriter() override;

  void run_started(const RunStart& start) override;
  void test_started(const TestDescriptor& test) override;
  void test_finished(const TestResult& result) override;
  void test_notice(const TestDescriptor& test, std::string_view text) override;
  void suite_output(StandardStream stream, std::string_view text) override;
  void run_finished(const RunSummary& summary) override;
  void flush() override;

  /// Makes a crash on a thread that no test owns (platform::CrashOwner) noted in the file, for
  /// the reader's crashed_on_unowned_thread(), until this writer ends.
  void note_unowned_crashes() noexcept;

  /// Called as the latest started test ends after `elapsed`, before its result is sent, while
  /// no other test runs: where the reader offered output marks, and saw output arrive since the
  /// last mark or the test ran long enough for a mark to cost little, flushes C stdio and writes
  /// a mark for that test into standard output and error, so that the reader can tell what came
  /// before from what the next test writes, and says so in an event before its result. Safe
  /// from the test's thread while other events are sent.
  void mark_test_end(std::chrono::duration<double> elapsed);

 private:
  std::uint32_t row_of(const TestDescriptor& test) const;
  void send(std::string_view record);

  platform::SharedFile file_;
  // The header mapped apart from the events, so that the note stays where it is while the
  // events' mapping grows.
  platform::SharedFile header_;
  bool noting_crashes_ = false;
  std::uint64_t runs_started_ = 0;
  std::uint64_t seen_at_mark_ = 0;
  std::atomic<bool> marked_{false};  // the test about to finish marked its output's end
  std::uint64_t written_ = 0;
  std::span<const TestDescriptor> rows_;
};

/// Turns the bytes an EventWriter wrote back into events for `reporter`, and keeps what a run
/// that ended early must still report: which tests started and which finished.
class EventReader {
 public:
  /// `output_marked` (if given) hears that the test about to finish marked where its output
  /// ends (EventWriter::mark_test_end).
  EventReader(std::span<const TestDescriptor> rows, Reporter& reporter,
              std::function<void()> output_marked = {})
      : rows_(rows), reporter_(reporter), output_marked_(std::move(output_marked)) {}

  /// Passes on every whole event in `bytes` (after what earlier calls left over). Throws
  /// std::runtime_error when the bytes are no event stream.
  void feed(std::string_view bytes);

  bool run_started() const noexcept { return started_run_; }
  bool run_finished() const noexcept { return finished_run_; }
  /// Once run_finished(): whether the run failed (a test failed or it was interrupted), which
  /// the exit status must say whatever status the process ended with.
  bool run_failed() const noexcept { return failed_run_; }
  /// The selected tests, in the order the run takes them.
  const std::vector<const TestDescriptor*>& selected() const noexcept { return selected_; }
  /// How often the run takes them over (RunStart::rounds).
  unsigned rounds() const noexcept { return rounds_; }
  /// Tests that started and have not finished, in the order they started.
  const std::vector<const TestDescriptor*>& running() const noexcept { return running_; }
  /// The tallies of the tests that finished.
  const RunSummary& tallies() const noexcept { return tallies_; }

 private:
  void dispatch(std::string_view record);
  void finish(const TestResult& result);

  std::span<const TestDescriptor> rows_;
  Reporter& reporter_;
  std::function<void()> output_marked_;
  std::string pending_;
  bool started_run_ = false;
  bool finished_run_ = false;
  bool failed_run_ = false;
  std::vector<const TestDescriptor*> selected_;
  unsigned rounds_ = 1;
  std::vector<const TestDescriptor*> running_;
  RunSummary tallies_;
};

}  // namespace harness
