#include "event_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "descriptor_capture.hpp"
#include "platform/crash.hpp"

namespace harness {
namespace {

// The file starts with how many bytes of records follow (8 bytes), which the writer raises
// once a record is whole: a reader never sees part of one, even from a writer that crashed.
// Then the note that a crash came from a thread no test owns (4 bytes, 1 when so), padding, and
// what the reader offers for marking output (see offer_output_marks): how often it has seen
// output arrive (8 bytes) and the salt of its marks (hex digits).
constexpr std::uint64_t kPublishedAt = 0;
constexpr std::uint64_t kUnownedCrashAt = 8;
constexpr std::uint64_t kOutputSeenAt = 16;
constexpr std::uint64_t kMarkSaltAt = 24;
constexpr std::uint64_t kHeader = kMarkSaltAt + DescriptorCapture::kSaltDigits;
// What the writer maps at first: the events of about ten thousand passing tests. The space is
// reserved as it is mapped, at a cost for every page that both processes pay, so a short run
// takes little; a long one doubles the file as it fills, mapping again a few times in all.
constexpr std::uint64_t kFirstSize = std::uint64_t{1} << 17;

std::atomic_ref<std::uint64_t> published(std::span<std::byte> file) {
  return std::atomic_ref<std::uint64_t>(
      *reinterpret_cast<std::uint64_t*>(file.data() + kPublishedAt));
}

std::atomic_ref<std::uint64_t> output_seen(std::span<std::byte> file) {
  return std::atomic_ref<std::uint64_t>(
      *reinterpret_cast<std::uint64_t*>(file.data() + kOutputSeenAt));
}

std::string_view mark_salt(std::span<std::byte> file) {
  const std::string_view salt(reinterpret_cast<const char*>(file.data() + kMarkSaltAt),
                              DescriptorCapture::kSaltDigits);
  return salt.front() == '\0' ? std::string_view() : salt;
}

std::uint32_t* unowned_crash_word(std::span<std::byte> file) {
  return reinterpret_cast<std::uint32_t*>(file.data() + kUnownedCrashAt);
}

// A record is its length (a number, counting what follows), its kind, then its fields: numbers
// as 7 bits a byte, low first, the high bit set on all bytes but the last (most take one byte:
// the fewer pages a run's events fill, the less both processes pay for them), durations as the
// 8 bytes of a double, little-endian, texts as a length and their bytes. A test that passed
// without a word has a record of its own, its duration in whole nanoseconds: with its start, a
// few bytes a test, which fit a record in a string's own space and need no allocation.
enum class Kind : std::uint8_t {
  run_started,
  test_started,
  test_finished,
  test_notice,
  suite_output,
  run_finished,
  flush,
  test_passed,
  output_marked
};

// The longest record length a reader takes: 5 bytes of 7 bits.
constexpr int kLengthBytes = 5;

// Writes `value` at `out` as a number of the records (at most 10 bytes); returns how many.
std::size_t put_number(char* out, std::uint64_t value) {
  std::size_t used = 0;
  for (; value >= 0x80; value >>= 7) out[used++] = static_cast<char>(value | 0x80);
  out[used++] = static_cast<char>(value);
  return used;
}

// The length that starts `bytes` and how many bytes it took; none while it is incomplete.
// Throws std::runtime_error for a length no writer makes.
std::optional<std::pair<std::uint64_t, std::size_t>> record_length(std::string_view bytes) {
  std::uint64_t length = 0;
  for (std::size_t used = 0; used < bytes.size(); ++used) {
    if (used == kLengthBytes) throw std::runtime_error("event too long");
    const auto byte = static_cast<unsigned char>(bytes[used]);
    length |= std::uint64_t{byte & 0x7fu} << (7 * used);
    if (byte < 0x80) return std::pair{length, used + 1};
  }
  return std::nullopt;
}

// A test's duration as whole nanoseconds, and back: exact for a clock's difference.
std::chrono::duration<double> seconds_of(std::uint64_t nanoseconds) {
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanoseconds));
}

std::optional<std::uint64_t> whole_nanoseconds(std::chrono::duration<double> elapsed) {
  // Beyond 2^53 nanoseconds (104 days) a double no longer holds every whole one.
  constexpr double kExactUpTo = 9'007'199'254'740'992.0;
  const double nanoseconds = elapsed.count() * 1e9;
  if (!(nanoseconds >= 0 && nanoseconds < kExactUpTo)) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(std::llround(nanoseconds));
  if (seconds_of(whole) != elapsed) return std::nullopt;
  return whole;
}

// The duration of a test that passed with nothing else to tell, for a test_passed record; none
// for every other result.
std::optional<std::uint64_t> quiet_pass(const TestResult& result) {
  if (result.status != Status::passed || !result.message.empty() || !result.output.empty() ||
      result.failure_type != FailureType::none || result.failed_at || !result.failures.empty() ||
      !result.failed_attempts.empty() || result.max_attempts != 1) {
    return std::nullopt;
  }
  return whole_nanoseconds(result.elapsed);
}

class Encoder {
 public:
  explicit Encoder(Kind kind) { bytes_ += static_cast<char>(kind); }

  Encoder& number(std::uint64_t value) {
    char bytes[10];
    bytes_.append(bytes, put_number(bytes, value));
    return *this;
  }

  Encoder& text(std::string_view value) {
    number(value.size());
    bytes_ += value;
    return *this;
  }

  Encoder& seconds(std::chrono::duration<double> value) {
    const double count = value.count();
    std::uint64_t bits;
    std::memcpy(&bits, &count, sizeof bits);
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
    bytes_.append(bytes, sizeof bytes);
    return *this;
  }

  /// The record without its length, which the writer puts before it.
  std::string done() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (bytes_.empty()) throw std::runtime_error("truncated event");
      if (shift > 63) throw std::runtime_error("event number too long");
      const auto byte = static_cast<unsigned char>(bytes_[0]);
      bytes_.remove_prefix(1);
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) return value;
    }
  }

  std::string_view text() {
    const std::uint64_t length = number();
    if (bytes_.size() < length) throw std::runtime_error("truncated event");
    // The view points into the record and lives no longer than its bytes, so callers that keep the
    // text copy it.
    const std::string_view value = bytes_.substr(0, length);
    bytes_.remove_prefix(length);
    return value;
  }

  std::chrono::duration<double> seconds() {
    if (bytes_.size() < 8) throw std::runtime_error("truncated event");
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      bits |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
    }
    bytes_.remove_prefix(8);
    double count;
    std::memcpy(&count, &bits, sizeof count);
    return std::chrono::duration<double>(count);
  }

 private:
  std::string_view bytes_;
};

std::vector<std::string> strings(Decoder& in) {
  std::vector<std::string> values(in.number());
  for (std::string& value : values) value = in.text();
  return values;
}

// The selection of a run_started record: runs of consecutive rows, each its first and how many.
std::vector<const TestDescriptor*> read_selection(Decoder& in,
                                                  std::span<const TestDescriptor> rows) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  std::size_t tests = 0;
  for (std::uint64_t left = in.number(); left > 0; --left) {
    const std::uint64_t first = in.number();
    const std::uint64_t count = in.number();
    if (first > rows.size() || count > rows.size() - first) {
      throw std::runtime_error("event names an unknown test");
    }
    runs.emplace_back(first, count);
    tests += count;
  }
  std::vector<const TestDescriptor*> selection;
  selection.reserve(tests);
  for (const auto& [first, count] : runs) {
    for (std::uint64_t row = first; row < first + count; ++row) selection.push_back(&rows[row]);
  }
  return selection;
}

void put_strings(Encoder& out, const std::vector<std::string>& values) {
  // The count goes first, as strings() reads it to know how many texts follow.
  out.number(values.size());
  for (const std::string& value : values) out.text(value);
}

}  // namespace

EventFile::EventFile(const std::filesystem::path& file)
    : file_(file, kHeader), header_(file_.name(), kHeader) {}

EventFile::EventFile() : file_(kHeader), header_(file_.name(), kHeader) {}

std::string_view EventFile::take() {
  // The acquire load pairs with the release store in send(): once the count is seen, the record
  // bytes below it are visible too.
  const std::uint64_t end = kHeader + published(file_.bytes()).load(std::memory_order_acquire);
  // The writer grew the file before it published what lies beyond the part mapped here.
  if (end > file_.bytes().size()) file_.map_at_least(end);
  const auto* bytes = reinterpret_cast<const char*>(file_.bytes().data());
  // With 100 bytes taken before and 160 published, `end` is 168 and the view covers the 60 bytes
  // from offset 108. It points into the mapping, so use it up before the next call, which may map
  // the file further.
  const std::string_view events(bytes + kHeader + taken_, end - kHeader - taken_);
  taken_ = end - kHeader;
  return events;
}

bool EventFile::crashed_on_unowned_thread() const noexcept {
  return std::atomic_ref<std::uint32_t>(*unowned_crash_word(header_.bytes()))
             .load(std::memory_order_acquire) != 0;
}

void EventFile::offer_output_marks(std::string_view salt) {
  std::memcpy(header_.bytes().data() + kMarkSaltAt, salt.data(),
              std::min<std::size_t>(salt.size(), DescriptorCapture::kSaltDigits));
}

void EventFile::count_output_seen() noexcept {
  output_seen(header_.bytes()).fetch_add(1, std::memory_order_release);
}

void EventFile::clear() noexcept {
  published(file_.bytes()).store(0, std::memory_order_release);
  std::atomic_ref<std::uint32_t>(*unowned_crash_word(header_.bytes()))
      .store(0, std::memory_order_release);
  taken_ = 0;
}

EventWriter::EventWriter(const std::filesystem::path& file, std::span<const TestDescriptor> rows)
    : file_(file, kFirstSize), header_(file, kHeader), rows_(rows) {}

EventWriter::~EventWriter() {
  if (noting_crashes_) platform::note_unowned_crashes(nullptr);
}

void EventWriter::mark_test_end(std::chrono::duration<double> elapsed) {
  const std::string_view salt = mark_salt(header_.bytes());
  if (salt.empty()) return;
  // A short test whose output the reader did not see arrive ends without a mark, and so
  // without a system call: its end is then no boundary the reader can tell. A mark costs a
  // few microseconds, little beside a test that ran this long.
  constexpr std::chrono::microseconds kMarkedAnyway{200};
  const std::uint64_t seen = output_seen(header_.bytes()).load(std::memory_order_acquire);
  if (seen == seen_at_mark_ && elapsed < kMarkedAnyway) return;
  seen_at_mark_ = seen;
  DescriptorCapture::write_test_end_mark(salt, runs_started_ - 1);
  // Said with the test's result, which is sent where every event is, one at a time.
  marked_.store(true, std::memory_order_release);
}

void EventWriter::note_unowned_crashes() noexcept {
  platform::note_unowned_crashes(unowned_crash_word(header_.bytes()));
  noting_crashes_ = true;
}

std::uint32_t EventWriter::row_of(const TestDescriptor& test) const {
  // The row is the distance from the start of the table, so `test` must be an element of rows_
  // itself; a copy would give a meaningless number.
  return static_cast<std::uint32_t>(&test - rows_.data());
}

void EventWriter::send(std::string_view record) {
  char length[10];
  const std::size_t prefix = put_number(length, record.size());
  const std::uint64_t end = kHeader + written_ + prefix + record.size();
  if (end > file_.bytes().size()) file_.map_at_least(std::max(end, 2 * file_.bytes().size()));
  std::byte* const at = file_.bytes().data() + kHeader + written_;
  std::memcpy(at, length, prefix);
  std::memcpy(at + prefix, record.data(), record.size());
  written_ += prefix + record.size();
  published(file_.bytes()).store(written_, std::memory_order_release);
}

void EventWriter::run_started(const RunStart& start) {
  // The selection as runs of consecutive rows (the first, and how many): a few numbers for a
  // whole or filtered run in the rows' order, however many tests it takes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (const TestDescriptor* test : start.tests) {
    const std::uint32_t row = row_of(*test);
    if (!runs.empty() && runs.back().first + runs.back().second == row) {
      ++runs.back().second;
    } else {
      runs.emplace_back(row, 1);
    }
  }
  Encoder out(Kind::run_started);
  out.number(runs.size());
  for (const auto& [first, count] : runs) out.number(first).number(count);
  out.number(start.shuffle_seed.has_value()).number(start.shuffle_seed.value_or(0));
  put_strings(out, start.filters);
  put_strings(out, start.skips);
  out.number(start.exact).number(start.shard_index).number(start.shard_count);
  out.number(start.rounds);
  send(out.done());
}

void EventWriter::test_started(const TestDescriptor& test) {
  ++runs_started_;
  send(Encoder(Kind::test_started).number(row_of(test)).done());
}

void EventWriter::test_finished(const TestResult& result) {
  if (marked_.exchange(false, std::memory_order_acq_rel)) {
    send(Encoder(Kind::output_marked).done());
  }
  if (const std::optional<std::uint64_t> nanoseconds = quiet_pass(result)) {
    send(Encoder(Kind::test_passed).number(row_of(*result.test)).number(*nanoseconds).done());
    return;
  }
  Encoder out(Kind::test_finished);
  out.number(row_of(*result.test)).number(static_cast<std::uint64_t>(result.status));
  out.text(result.message).number(result.output.pieces().size());
  for (const auto& [stream, text] : result.output.pieces()) {
    out.number(static_cast<std::uint64_t>(stream)).text(text);
  }
  out.seconds(result.elapsed).number(static_cast<std::uint64_t>(result.failure_type));
  out.number(result.failed_at.has_value());
  if (result.failed_at) out.text(result.failed_at->file).number(result.failed_at->line);
  out.number(result.failures.size());
  for (const CheckFailure& failure : result.failures) {
    out.text(failure.message).number(failure.at.has_value());
    if (failure.at) out.text(failure.at->file).number(failure.at->line);
  }
  send(out.done());
}

void EventWriter::test_notice(const TestDescriptor& test, std::string_view text) {
  send(Encoder(Kind::test_notice).number(row_of(test)).text(text).done());
}

void EventWriter::suite_output(StandardStream stream, std::string_view text) {
  send(Encoder(Kind::suite_output).number(static_cast<std::uint64_t>(stream)).text(text).done());
}

void EventWriter::run_finished(const RunSummary& summary) {
  Encoder out(Kind::run_finished);
  out.number(summary.passed).number(summary.failed).number(summary.ignored);
  out.number(summary.interrupted).number(summary.not_run).number(summary.interrupted_run);
  out.number(summary.filtered_out).seconds(summary.elapsed).text(summary.not_run_reason);
  out.number(summary.skipped);
  send(out.done());
}

void EventWriter::flush() { send(Encoder(Kind::flush).done()); }

void EventReader::feed(std::string_view bytes) {
  // Whole events are read where they stand; only a part left over is copied.
  std::string joined = std::exchange(pending_, {});
  if (!joined.empty()) bytes = joined.append(bytes);
  while (const auto length = record_length(bytes)) {
    const auto [size, prefix] = *length;
    if (bytes.size() - prefix < size) break;
    dispatch(bytes.substr(prefix, size));
    bytes.remove_prefix(prefix + size);
  }
  pending_ = bytes;
}

void EventReader::finish(const TestResult& result) {
  std::erase(running_, result.test);
  count_result(tallies_, result.status);
  reporter_.test_finished(result);
}

void EventReader::dispatch(std::string_view record) {
  if (record.empty()) throw std::runtime_error("empty event");
  const auto kind = static_cast<Kind>(record[0]);
  Decoder in(record.substr(1));
  const auto test = [&]() -> const TestDescriptor& {
    const std::uint64_t row = in.number();
    if (row >= rows_.size()) throw std::runtime_error("event names an unknown test");
    return rows_[row];
  };
  switch (kind) {
    case Kind::run_started: {
      RunStart start;
      start.tests = read_selection(in, rows_);
      const bool seeded = in.number() != 0;
      const std::uint64_t seed = in.number();
      if (seeded) start.shuffle_seed = seed;
      start.filters = strings(in);
      start.skips = strings(in);
      start.exact = in.number() != 0;
      start.shard_index = static_cast<unsigned>(in.number());
      start.shard_count = static_cast<unsigned>(in.number());
      start.rounds = static_cast<unsigned>(in.number());
      started_run_ = true;
      rounds_ = start.rounds;
      reporter_.run_started(start);
      selected_ = std::move(start.tests);
      return;
    }
    case Kind::test_started: {
      const TestDescriptor& started = test();
      running_.push_back(&started);
      reporter_.test_started(started);
      return;
    }
    case Kind::test_finished: {
      // Read in the order written: a braced list evaluates its members in order.
      TestResult result{.test = &test(),
                        .status = static_cast<Status>(in.number()),
                        .message = std::string(in.text())};
      for (std::uint64_t n = in.number(); n > 0; --n) {
        const auto stream = static_cast<StandardStream>(in.number());
        result.output.append(stream, in.text());
      }
      result.elapsed = in.seconds();
      result.failure_type = static_cast<FailureType>(in.number());
      if (in.number() != 0) {
        const std::string file(in.text());
        result.failed_at = SourcePlace{file, static_cast<unsigned>(in.number())};
      }
      for (std::uint64_t n = in.number(); n > 0; --n) {
        CheckFailure failure{std::string(in.text()), {}};
        if (in.number() != 0) {
          const std::string file(in.text());
          failure.at = SourcePlace{file, static_cast<unsigned>(in.number())};
        }
        result.failures.push_back(std::move(failure));
      }
      finish(result);
      return;
    }
    case Kind::test_passed: {
      TestResult result{.test = &test()};
      result.elapsed = seconds_of(in.number());
      finish(result);
      return;
    }
    case Kind::test_notice: {
      const TestDescriptor& noticed = test();
      reporter_.test_notice(noticed, in.text());
      return;
    }
    case Kind::suite_output: {
      const auto stream = static_cast<StandardStream>(in.number());
      reporter_.suite_output(stream, in.text());
      return;
    }
    case Kind::run_finished: {
      RunSummary summary;
      summary.passed = in.number();
      summary.failed = in.number();
      summary.ignored = in.number();
      summary.interrupted = in.number();
      summary.not_run = in.number();
      summary.interrupted_run = in.number() != 0;
      summary.filtered_out = in.number();
      summary.elapsed = in.seconds();
      summary.not_run_reason = in.text();
      summary.skipped = in.number();
      finished_run_ = true;
      failed_run_ = summary.failed > 0 || summary.interrupted > 0 || summary.interrupted_run;
      reporter_.run_finished(summary);
      return;
    }
    case Kind::flush:
      reporter_.flush();
      return;
    case Kind::output_marked:
      if (output_marked_) output_marked_();
      return;
  }
  throw std::runtime_error("unknown event");
}

}  // namespace harness
