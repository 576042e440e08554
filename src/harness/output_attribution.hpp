#pragma once
// Giving what a test process wrote below the C++ streams (printf, descriptors 1 and 2) to the
// test that wrote it, where that can be told: the events and that output come through separate
// channels, so a piece of output belongs to a test only when no other test ran while it was
// written. Marks in the output tell when: the test process marks the end of a test whose output
// was seen to arrive (DescriptorCapture::write_test_end_mark), the reader marks each time it
// collects (DescriptorCapture::collect_marked).

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "captured_output.hpp"
#include "descriptor_capture.hpp"
#include "reporter.hpp"

namespace harness {

/// Stands between the events of a test process and the run's reporter: holds the events back
/// until the output written meanwhile has been read (settle()), and adds each piece of it to the
/// result of the one test that can have written it. A piece that several tests, or none, can
/// have written goes to `run_output` instead, the first time with a note that says so.
class OutputAttribution final : public Reporter {
 public:
  /// Where output that belongs to no test goes, such as the run's own standard streams.
  using RunOutput = std::function<void(StandardStream, std::string_view)>;
  /// What the reader of the output took, up to a mark it wrote as it was called.
  using Collect = std::function<DescriptorCapture::MarkedOutput()>;

  /// What output can belong to: a test, where they run one at a time; only the run, where they
  /// run side by side (the note then says so too); the run alone, unremarked, where output is
  /// shown as it is written (--nocapture).
  enum class Owners { tests, run, run_as_asked };

  OutputAttribution(Reporter& reporter, RunOutput run_output, Owners owners);

  void run_started(const RunStart& start) override;
  void test_started(const TestDescriptor& test) override;
  void test_finished(const TestResult& result) override;
  void test_notice(const TestDescriptor& test, std::string_view text) override;
  void suite_output(StandardStream stream, std::string_view text) override;
  void run_finished(const RunSummary& summary) override;
  void flush() override;

  /// Takes the output written so far with `collect`, then lets `feed` pass on the events sent
  /// meanwhile; gives the output its place and passes on every event that came before
  /// `collect`.
  void settle(const Collect& collect, const std::function<void()>& feed);

  /// Passes on every event still held, once the process ended and its output was settled.
  void release_all();

  /// The test about to finish marked where its output ends: its result waits for that output.
  void output_marked() noexcept { marked_next_ = true; }

  /// Whether events wait for a settle().
  bool holds_events() const noexcept { return head_ < held_.size(); }

 private:
  // Where a piece of output ends: at a collect (between `lo` and `hi` events received), or at
  // the end of test run `run`.
  struct Boundary {
    enum class Kind { collect, test_end } kind = Kind::collect;
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::uint64_t run = 0;
  };
  struct Piece {
    std::string text;
    Boundary end;
  };
  struct Run {
    const TestDescriptor* test;
    std::uint64_t started;   // events received before it started
    std::uint64_t finished;  // events received before it finished; kRunning until then
  };

  struct Started {
    const TestDescriptor* test;
  };
  struct Finished {
    std::uint64_t run;  // kNoRun for a test that never started (ignored)
    TestResult result;
    bool marked;  // its output ends at a mark of its own, which a settle() has yet to read
  };
  struct Notice {
    const TestDescriptor* test;
    std::string text;
  };
  struct SuiteText {
    StandardStream stream;
    std::string text;
  };
  struct Flush {};
  using Held = std::variant<RunStart, Started, Finished, Notice, SuiteText, RunSummary, Flush>;

  void place(StandardStream stream, bool at_end);
  std::vector<std::uint64_t> writers(std::uint64_t ended_below, const Boundary& to,
                                     std::uint64_t& first) const;
  void give(std::uint64_t run, StandardStream stream, std::string_view text);
  void to_run_output(StandardStream stream, std::string_view text, bool several_ran);
  void release(std::size_t count);
  void pass_on(Held& event);
  void release_around_run_output(std::size_t count);
  bool passes_now(bool awaits_output);

  Reporter& reporter_;
  RunOutput run_output_;
  Owners owners_;
  std::vector<Held> held_;  // from head_ on: not passed on yet
  std::size_t head_ = 0;
  std::uint64_t received_ = 0;  // events received
  std::vector<Run> runs_;       // every test run, in the order they started
  std::unordered_multimap<const TestDescriptor*, std::uint64_t> running_;  // runs not finished
  std::map<std::uint64_t, CapturedOutput> pending_;                // output of runs still running
  std::array<std::deque<Piece>, 2> unplaced_;                      // per stream, in order
  std::array<std::uint64_t, 2> ended_below_{};                     // per stream: see place()
  std::array<std::uint64_t, 2> first_writer_{};                    // per stream: see writers()
  std::vector<std::pair<StandardStream, std::string>> run_texts_;  // the run's, not passed on yet
  bool noted_ = false;
  bool marked_next_ = false;
};

}  // namespace harness
