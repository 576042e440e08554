#include "output_attribution.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "run_policy.hpp"

namespace harness {
namespace {

constexpr std::uint64_t kNoRun = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kRunning = std::numeric_limits<std::uint64_t>::max();

constexpr std::string_view kSeveralRan =
    "note: what a test wrote below the C++ streams (printf, descriptors 1 and 2) could not be "
    "told apart from what other tests wrote about then; such output went to the run's own "
    "output\n";

std::size_t index_of(StandardStream stream) { return stream == StandardStream::out ? 0 : 1; }

// The notice a run ended at once writes as its last words, where `text` ends with it: the run's,
// not a test's. A Windows C runtime writes each "\n" of it as "\r\n".
std::string_view ended_at_once_notice(std::string_view text) {
  static const std::string kWithCarriageReturns = [] {
    std::string notice;
    for (const char c : RunPolicy::kEndedAtOnce) notice += c == '\n' ? "\r\n" : std::string(1, c);
    return notice;
  }();
  for (const std::string_view notice :
       {RunPolicy::kEndedAtOnce, std::string_view(kWithCarriageReturns)}) {
    if (text.ends_with(notice)) return text.substr(text.size() - notice.size());
  }
  return {};
}

}  // namespace

OutputAttribution::OutputAttribution(Reporter& reporter, RunOutput run_output, Owners owners)
    : reporter_(reporter), run_output_(std::move(run_output)), owners_(owners) {}

// An event waits only behind others, or for output that may still come: the output of a test,
// for its result (where output can be a test's); the run's, for the summary after it. One that
// need not wait goes on at once, uncopied.
bool OutputAttribution::passes_now(bool awaits_output) {
  ++received_;
  return !holds_events() && !awaits_output;
}

void OutputAttribution::run_started(const RunStart& start) {
  if (passes_now(false)) return reporter_.run_started(start);
  held_.emplace_back(start);
}

void OutputAttribution::test_started(const TestDescriptor& test) {
  // A test that finished without a mark of its own can get no more output now: what it may
  // still have on its way can as well be this one's. Its result need not wait for a settle().
  std::size_t free = 0;
  while (head_ + free < held_.size()) {
    const auto* finished = std::get_if<Finished>(&held_[head_ + free]);
    if (finished != nullptr && finished->marked) break;
    ++free;
  }
  release(free);
  running_.emplace(&test, runs_.size());
  runs_.push_back({&test, received_, kRunning});
  if (passes_now(false)) return reporter_.test_started(test);
  held_.emplace_back(Started{&test});
}

void OutputAttribution::test_finished(const TestResult& result) {
  const bool marked = std::exchange(marked_next_, false);
  // The earliest run of the test that still runs: a test runs again only in a later round.
  std::uint64_t run = kNoRun;
  const auto [first, last] = running_.equal_range(result.test);
  const auto earliest = std::min_element(
      first, last, [](const auto& one, const auto& other) { return one.second < other.second; });
  if (earliest != last) {
    run = earliest->second;
    runs_[run].finished = received_;
    running_.erase(earliest);
  }
  const auto output = pending_.find(run);
  if (passes_now(owners_ == Owners::tests) && output == pending_.end()) {
    return reporter_.test_finished(result);
  }
  Finished finished{run, result, marked};
  if (output != pending_.end()) {
    finished.result.output.append(output->second);
    pending_.erase(output);
  }
  held_.emplace_back(std::move(finished));
}

void OutputAttribution::test_notice(const TestDescriptor& test, std::string_view text) {
  if (passes_now(false)) return reporter_.test_notice(test, text);
  held_.emplace_back(Notice{&test, std::string(text)});
}

void OutputAttribution::suite_output(StandardStream stream, std::string_view text) {
  if (passes_now(false)) return reporter_.suite_output(stream, text);
  held_.emplace_back(SuiteText{stream, std::string(text)});
}

void OutputAttribution::run_finished(const RunSummary& summary) {
  passes_now(true);
  held_.emplace_back(summary);
}

void OutputAttribution::flush() {
  if (passes_now(false)) return reporter_.flush();
  held_.emplace_back(Flush{});
}

void OutputAttribution::settle(const Collect& collect, const std::function<void()>& feed) {
  const std::size_t sealed = held_.size() - head_;
  const std::uint64_t before = received_;
  DescriptorCapture::MarkedOutput output = collect();
  feed();
  // The last piece of each stream ends at the collect's own mark, the others at a test's.
  for (const auto& [stream, pieces] :
       {std::pair{StandardStream::out, &output.out}, std::pair{StandardStream::err, &output.err}}) {
    for (DescriptorCapture::MarkedText& piece : *pieces) {
      Boundary end{.kind = Boundary::Kind::collect, .lo = before, .hi = received_};
      if (piece.mark >= DescriptorCapture::kTestEndMark) {
        end = {.kind = Boundary::Kind::test_end,
               .run = piece.mark & ~DescriptorCapture::kTestEndMark};
      }
      unplaced_[index_of(stream)].push_back({std::move(piece.text), end});
    }
    place(stream, false);
  }
  // The events before the collect came before the output placed now was written, or while it
  // was; those after it may still get output of the next collect.
  release_around_run_output(sealed);
}

// Passes on the first `count` events held, with the run's own output placed since the last call
// after them, but before the summary, which closes the report.
void OutputAttribution::release_around_run_output(std::size_t count) {
  const auto first = held_.begin() + static_cast<std::ptrdiff_t>(head_);
  const auto summary =
      std::find_if(first, first + static_cast<std::ptrdiff_t>(count),
                   [](const Held& event) { return std::holds_alternative<RunSummary>(event); });
  const auto before = static_cast<std::size_t>(summary - first);
  release(before);
  for (const auto& [stream, text] : std::exchange(run_texts_, {})) run_output_(stream, text);
  release(count - before);
}

// Places the pieces of `stream` in order, up to the first that ends where a test whose result
// has not come yet ended (`at_end`: there is no more to come: it never ended).
void OutputAttribution::place(StandardStream stream, bool at_end) {
  std::deque<Piece>& pieces = unplaced_[index_of(stream)];
  std::uint64_t& ended_below = ended_below_[index_of(stream)];
  while (!pieces.empty()) {
    Piece& piece = pieces.front();
    const bool ends_at_test = piece.end.kind == Boundary::Kind::test_end;
    if (ends_at_test && !at_end &&
        (piece.end.run >= runs_.size() || runs_[piece.end.run].finished == kRunning)) {
      return;
    }
    std::string_view text = piece.text;
    const std::string_view harness_text =
        stream == StandardStream::err ? ended_at_once_notice(text) : std::string_view();
    text.remove_suffix(harness_text.size());
    if (!text.empty()) {
      const std::vector<std::uint64_t> could_have =
          writers(ended_below, piece.end, first_writer_[index_of(stream)]);
      if (owners_ == Owners::tests && could_have.size() == 1) {
        give(could_have.front(), stream, text);
      } else {
        to_run_output(stream, text,
                      owners_ != Owners::run_as_asked &&
                          could_have.size() > (owners_ == Owners::tests ? 1 : 0));
      }
    }
    if (!harness_text.empty()) to_run_output(stream, harness_text, false);
    // What comes after a mark is no run's that had ended before the mark was written: a
    // collect's knows those ended before it began, a test's end those ended by then.
    const std::uint64_t below =
        !ends_at_test ? piece.end.lo
        : piece.end.run < runs_.size() && runs_[piece.end.run].finished != kRunning
            ? runs_[piece.end.run].finished + 1
            : 0;
    ended_below = std::max(ended_below, below);
    pieces.pop_front();
  }
}

// The runs that can have written a piece that ends at `to`, after every run that finished
// before event `ended_below`: those that ran at any moment between. `first` is where to look
// from: the runs before it are known to have ended before.
std::vector<std::uint64_t> OutputAttribution::writers(std::uint64_t ended_below, const Boundary& to,
                                                      std::uint64_t& first) const {
  const auto started_after = [&](std::uint64_t run) {
    // Every run that started before a collect's mark was seen by the feed after it.
    return to.kind == Boundary::Kind::test_end && run != to.run && to.run < runs_.size() &&
           runs_[run].started > runs_[to.run].finished;
  };
  while (first < runs_.size() && runs_[first].finished < ended_below) ++first;
  std::vector<std::uint64_t> found;
  for (std::uint64_t run = first; run < runs_.size(); ++run) {
    if (runs_[run].finished >= ended_below && !started_after(run)) found.push_back(run);
  }
  return found;
}

void OutputAttribution::give(std::uint64_t run, StandardStream stream, std::string_view text) {
  for (Held& event : std::span(held_).subspan(head_)) {
    if (auto* finished = std::get_if<Finished>(&event); finished && finished->run == run) {
      finished->result.output.append(stream, text);
      return;
    }
  }
  pending_[run].append(stream, text);
}

void OutputAttribution::to_run_output(StandardStream stream, std::string_view text,
                                      bool several_ran) {
  if (several_ran && !noted_) {
    noted_ = true;
    run_texts_.emplace_back(StandardStream::err, kSeveralRan);
  }
  run_texts_.emplace_back(stream, text);
}

void OutputAttribution::release(std::size_t count) {
  for (; count > 0 && head_ < held_.size(); --count) pass_on(held_[head_++]);
  if (head_ == held_.size()) {
    held_.clear();
    head_ = 0;
  }
}

void OutputAttribution::pass_on(Held& event) {
  std::visit(
      [this](auto& what) {
        using Event = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<Event, RunStart>) {
          reporter_.run_started(what);
        } else if constexpr (std::is_same_v<Event, Started>) {
          reporter_.test_started(*what.test);
        } else if constexpr (std::is_same_v<Event, Finished>) {
          reporter_.test_finished(what.result);
        } else if constexpr (std::is_same_v<Event, Notice>) {
          reporter_.test_notice(*what.test, what.text);
        } else if constexpr (std::is_same_v<Event, SuiteText>) {
          reporter_.suite_output(what.stream, what.text);
        } else if constexpr (std::is_same_v<Event, RunSummary>) {
          reporter_.run_finished(what);
        } else {
          reporter_.flush();
        }
      },
      event);
}

void OutputAttribution::release_all() {
  place(StandardStream::out, true);
  place(StandardStream::err, true);
  // Output of a run that never finished has no result to go with.
  for (const auto& [run, output] : std::exchange(pending_, {})) {
    for (const auto& [stream, text] : output.pieces()) to_run_output(stream, text, false);
  }
  release_around_run_output(held_.size() - head_);
}

}  // namespace harness
