#include "event_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/text.hpp"

namespace harness {
namespace {

// A record is its length (4 bytes, little-endian, counting what follows), its kind, then its
// fields: numbers little-endian, texts as a length and their bytes.
enum class Kind : std::uint8_t {
  run_started,
  test_started,
  test_finished,
  test_notice,
  suite_output,
  run_finished,
  flush
};

class Encoder {
 public:
  explicit Encoder(Kind kind) : bytes_(4, '\0') { bytes_ += static_cast<char>(kind); }

  Encoder& number(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) bytes_ += static_cast<char>(value >> shift);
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
    return number(bits);
  }

  std::string done() {
    const std::uint64_t length = bytes_.size() - 4;
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>(length >> (8 * i));
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t number() {
    if (bytes_.size() < 8) throw std::runtime_error("truncated event");
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
    }
    bytes_.remove_prefix(8);
    return value;
  }

  std::string_view text() {
    const std::uint64_t length = number();
    if (bytes_.size() < length) throw std::runtime_error("truncated event");
    const std::string_view value = bytes_.substr(0, length);
    bytes_.remove_prefix(length);
    return value;
  }

  std::chrono::duration<double> seconds() {
    const std::uint64_t bits = number();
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

void put_strings(Encoder& out, const std::vector<std::string>& values) {
  out.number(values.size());
  for (const std::string& value : values) out.text(value);
}

}  // namespace

void count_result(RunSummary& summary, Status status) {
  switch (status) {
    case Status::passed:
      ++summary.passed;
      break;
    case Status::failed:
      ++summary.failed;
      break;
    case Status::ignored:
      ++summary.ignored;
      break;
    case Status::interrupted:
      ++summary.interrupted;
      break;
  }
}

EventWriter::EventWriter(const std::filesystem::path& file, std::span<const TestDescriptor> rows)
    : file_(file, std::ios::binary | std::ios::app), rows_(rows) {
  if (!file_) {
    throw std::system_error(errno, std::generic_category(),
                            "open event file " + platform::path_to_utf8(file));
  }
}

std::uint32_t EventWriter::row_of(const TestDescriptor& test) const {
  return static_cast<std::uint32_t>(&test - rows_.data());
}

void EventWriter::send(std::string record) {
  file_.write(record.data(), static_cast<std::streamsize>(record.size()));
  file_.flush();
  if (!file_) throw std::system_error(errno, std::generic_category(), "write event file");
}

void EventWriter::run_started(const RunStart& start) {
  Encoder out(Kind::run_started);
  out.number(start.tests.size());
  for (const TestDescriptor* test : start.tests) out.number(row_of(*test));
  out.number(start.shuffle_seed.has_value()).number(start.shuffle_seed.value_or(0));
  put_strings(out, start.filters);
  put_strings(out, start.skips);
  out.number(start.exact).number(start.shard_index).number(start.shard_count);
  send(out.done());
}

void EventWriter::test_started(const TestDescriptor& test) {
  send(Encoder(Kind::test_started).number(row_of(test)).done());
}

void EventWriter::test_finished(const TestResult& result) {
  Encoder out(Kind::test_finished);
  out.number(row_of(*result.test)).number(static_cast<std::uint64_t>(result.status));
  out.text(result.message).number(result.output.pieces().size());
  for (const auto& [stream, text] : result.output.pieces()) {
    out.number(static_cast<std::uint64_t>(stream)).text(text);
  }
  out.seconds(result.elapsed).text(result.failure_type).number(result.failed_at.has_value());
  if (result.failed_at) out.text(result.failed_at->file).number(result.failed_at->line);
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
  out.number(summary.filtered_out).seconds(summary.elapsed);
  send(out.done());
}

void EventWriter::flush() { send(Encoder(Kind::flush).done()); }

void EventReader::feed(std::string_view bytes) {
  pending_ += bytes;
  std::size_t at = 0;
  while (pending_.size() - at >= 4) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= std::size_t{static_cast<unsigned char>(pending_[at + i])} << (8 * i);
    }
    if (pending_.size() - at - 4 < length) break;
    dispatch(std::string_view(pending_).substr(at + 4, length));
    at += 4 + length;
  }
  pending_.erase(0, at);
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
      for (std::uint64_t n = in.number(); n > 0; --n) start.tests.push_back(&test());
      const bool seeded = in.number() != 0;
      const std::uint64_t seed = in.number();
      if (seeded) start.shuffle_seed = seed;
      start.filters = strings(in);
      start.skips = strings(in);
      start.exact = in.number() != 0;
      start.shard_index = static_cast<unsigned>(in.number());
      start.shard_count = static_cast<unsigned>(in.number());
      started_run_ = true;
      selected_ = start.tests;
      reporter_.run_started(start);
      return;
    }
    case Kind::test_started: {
      const TestDescriptor& started = test();
      running_.push_back(&started);
      reporter_.test_started(started);
      return;
    }
    case Kind::test_finished: {
      TestResult result{
          &test(), static_cast<Status>(in.number()), std::string(in.text()), {}, {}, {}, {}};
      for (std::uint64_t n = in.number(); n > 0; --n) {
        const auto stream = static_cast<StandardStream>(in.number());
        result.output.append(stream, in.text());
      }
      result.elapsed = in.seconds();
      result.failure_type = in.text();
      if (in.number() != 0) {
        const std::string file(in.text());
        result.failed_at = SourcePlace{file, static_cast<unsigned>(in.number())};
      }
      std::erase(running_, result.test);
      count_result(tallies_, result.status);
      reporter_.test_finished(result);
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
      finished_run_ = true;
      reporter_.run_finished(summary);
      return;
    }
    case Kind::flush:
      reporter_.flush();
      return;
  }
  throw std::runtime_error("unknown event");
}

}  // namespace harness
