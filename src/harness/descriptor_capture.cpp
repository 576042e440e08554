#include "descriptor_capture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {
namespace {

constexpr std::size_t kDigits = 16;
static_assert(DescriptorCapture::kSaltDigits == kDigits);

// The mark of a piece that no mark has ended yet; the capture's own marks count from 1.
constexpr std::uint64_t kOpen = 0;

std::string hex(std::uint64_t value) {
  char text[kDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string draw_salt() {
  std::random_device device;
  return hex((std::uint64_t{device()} << 32) ^ device());
}

std::string mark_prefix_for(std::string_view salt) {
  return "\x1dharness-mark:" + std::string(salt) + ":";
}

std::string mark_text(std::string_view prefix, std::uint64_t number) {
  return std::string(prefix) + hex(number) + "\x1d";
}

}  // namespace

DescriptorCapture::Channel::Channel(platform::StandardStreamId id, std::string mark_prefix,
                                    Read read, std::function<void()> arrived)
    : redirect_(id),
      stream_name_(id == platform::StandardStreamId::output ? "output" : "error"),
      mark_prefix_(std::move(mark_prefix)),
      read_(std::move(read)),
      arrived_output_(std::move(arrived)) {}

void DescriptorCapture::Channel::start() {
  reader_ = std::thread([this] { read_all(); });
}

DescriptorCapture::Channel::~Channel() {
  // Still joinable means end() has not run, and destroying a joinable std::thread would terminate
  // the process.
  if (reader_.joinable()) {
    std::uint64_t number;
    {
      std::lock_guard lock(mutex_);
      number = last_mark_ + 1;
    }
    end(number);
  }
}

void DescriptorCapture::Channel::mark(std::uint64_t number) {
  redirect_.write_captured(mark_text(mark_prefix_, number));
}

void DescriptorCapture::Channel::wait_for(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  // The condition is checked under the lock before sleeping, so a mark that was passed before this
  // call is not missed.
  passed_.wait(lock, [&] { return last_mark_ >= number; });
}

std::string DescriptorCapture::Channel::take() {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const MarkedText& piece : std::exchange(arrived_, {})) text += piece.text;
  return text;
}

std::vector<DescriptorCapture::MarkedText> DescriptorCapture::Channel::take_through(
    std::uint64_t number) {
  std::lock_guard lock(mutex_);
  const auto end = std::find_if(arrived_.begin(), arrived_.end(),
                                [&](const MarkedText& piece) { return piece.mark == number; });
  // A reader that stopped at a failed read never saw the mark: all it read is before it.
  const auto through = end == arrived_.end() ? end : end + 1;
  std::vector<MarkedText> taken(std::make_move_iterator(arrived_.begin()),
                                std::make_move_iterator(through));
  arrived_.erase(arrived_.begin(), through);
  return taken;
}

void DescriptorCapture::Channel::end(std::uint64_t number) {
  if (!reader_.joinable()) return;  // never started: nothing was read, nobody waits
  bool stopped;
  {
    std::lock_guard lock(mutex_);
    end_mark_ = number;
    stopped = stopped_;
  }
  // A reader that stopped takes no mark, and writing one into a full pipe would block for ever.
  if (!stopped) mark(number);
  reader_.join();
}

std::string DescriptorCapture::Channel::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void DescriptorCapture::Channel::deliver(std::string_view text, std::uint64_t* mark) {
  {
    std::lock_guard lock(mutex_);
    if (!text.empty() || mark != nullptr) {
      if (arrived_.empty() || arrived_.back().mark != kOpen) arrived_.push_back({{}, kOpen});
      arrived_.back().text += text;
    }
    if (mark != nullptr) {
      arrived_.back().mark = *mark;
      // A test's marks come from elsewhere: nobody here waits for them.
      if (*mark < kTestEndMark) last_mark_ = *mark;
    }
  }
  if (!text.empty() && arrived_output_) arrived_output_();
  if (mark != nullptr) passed_.notify_all();
}

// Keeps what is pending and lets every waiter go on: nothing more will be read.
void DescriptorCapture::Channel::stop(std::string_view pending, std::string failure) {
  {
    std::lock_guard lock(mutex_);
    if (!pending.empty()) {
      if (arrived_.empty() || arrived_.back().mark != kOpen) arrived_.push_back({{}, kOpen});
      arrived_.back().text += pending;
    }
    last_mark_ = end_mark_ != 0 ? end_mark_ : ~std::uint64_t{0};
    stopped_ = true;
    failure_ = std::move(failure);
  }
  passed_.notify_all();
}

// How many bytes at the end of `text` may be the start of a mark: only those wait for the next
// read, so that the rest is there at once for whoever waits for output.
std::size_t DescriptorCapture::Channel::possible_mark_start(std::string_view text) const {
  const std::size_t mark_size = mark_prefix_.size() + kDigits + 1;
  for (std::size_t at = text.size() - std::min(text.size(), mark_size - 1);
       (at = text.find(mark_prefix_.front(), at)) != std::string_view::npos; ++at) {
    const std::string_view tail = text.substr(at);
    if (tail.size() < mark_prefix_.size() ? mark_prefix_.starts_with(tail)
                                          : tail.starts_with(mark_prefix_)) {
      return tail.size();
    }
  }
  return 0;
}

// Reads until the end mark. Bytes that might be the start of a mark split between two reads
// wait for the next read; a mark always follows them when the harness asks for output.
void DescriptorCapture::Channel::read_all() {
  const std::size_t mark_size = mark_prefix_.size() + kDigits + 1;
  std::string pending;
  char buffer[65536];
  for (;;) {
    std::size_t got = 0;
    try {
      got = read_(redirect_, buffer, sizeof buffer);
    } catch (const std::exception& error) {
      // No end of the stream: what is written there from now on is lost, and the run says so.
      stop(pending, "capture of standard " + std::string(stream_name_) + " stopped: " +
                        error.what() + "; what was written there afterwards is lost");
      return;
    }
    if (got == 0) {  // the pipe broke: nothing more can come, and nobody may wait forever
      stop(pending, {});
      return;
    }
    pending.append(buffer, got);
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = pending.find(mark_prefix_, from);
      if (at == std::string::npos) {
        const std::size_t keep = possible_mark_start(std::string_view(pending).substr(from));
        deliver(std::string_view(pending).substr(from, pending.size() - from - keep), nullptr);
        pending.erase(0, pending.size() - keep);
        break;
      }
      if (pending.size() < at + mark_size) {
        deliver(std::string_view(pending).substr(from, at - from), nullptr);
        pending.erase(0, at);
        break;
      }
      std::uint64_t number =
          std::stoull(pending.substr(at + mark_prefix_.size(), kDigits), nullptr, 16);
      deliver(std::string_view(pending).substr(from, at - from), &number);
      from = at + mark_size;
      bool ended;
      {
        std::lock_guard lock(mutex_);
        ended = end_mark_ != 0 && number < kTestEndMark && number >= end_mark_;
      }
      if (ended) return;
    }
  }
}

DescriptorCapture::OriginalBuffer::int_type DescriptorCapture::OriginalBuffer::overflow(
    int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    // The buffer sets up no put area, so single characters arrive here and runs of them in
    // xsputn(). Both only gather text until sync().
    pending_ += traits_type::to_char_type(ch);
  }
  return traits_type::not_eof(ch);
}

std::streamsize DescriptorCapture::OriginalBuffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  return count;
}

int DescriptorCapture::OriginalBuffer::sync() {
  try {
    redirect_.write_original(pending_);
  } catch (const std::exception&) {
    // Dropped on failure too, so the next flush does not start with the same text; -1 tells the
    // stream that the flush failed.
    pending_.clear();
    return -1;
  }
  pending_.clear();
  return 0;
}

DescriptorCapture::DescriptorCapture(Read read, Reading reading, std::function<void()> arrived)
    : salt_(draw_salt()),
      mark_prefix_(mark_prefix_for(salt_)),
      out_(platform::StandardStreamId::output, mark_prefix_, read, arrived),
      err_(platform::StandardStreamId::error, mark_prefix_, std::move(read), arrived),
      original_output_(out_.redirect()) {
  if (reading == Reading::now) start_reading();
}

void DescriptorCapture::start_reading() {
  out_.start();
  err_.start();
}

void DescriptorCapture::give_back_streams() {
  out_.redirect().restore();
  err_.redirect().restore();
}

DescriptorCapture::~DescriptorCapture() {
  if (!finished_) {
    try {
      finish();
    } catch (...) {
      // The channels still end and put their streams back as they are destroyed.
    }
  }
}

void DescriptorCapture::write_original_error(std::string_view text) {
  err_.redirect().write_original(text);
}

CapturedOutput DescriptorCapture::gather() {
  CapturedOutput output;
  // Each stream keeps its own order, but standard output comes first as a whole; how the two
  // interleaved is not known here.
  output.append(StandardStream::out, out_.take());
  output.append(StandardStream::err, err_.take());
  return output;
}

std::uint64_t DescriptorCapture::mark_and_wait() {
  const std::uint64_t number = next_mark_++;
  out_.mark(number);
  err_.mark(number);
  out_.wait_for(number);
  err_.wait_for(number);
  return number;
}

CapturedOutput DescriptorCapture::collect() {
  // What sits in a buffer has not been written yet.
  std::cout.flush();
  std::fflush(nullptr);
  std::lock_guard lock(collecting_);
  mark_and_wait();
  return gather();
}

DescriptorCapture::MarkedOutput DescriptorCapture::collect_marked() {
  std::lock_guard lock(collecting_);
  const std::uint64_t number = mark_and_wait();
  return {out_.take_through(number), err_.take_through(number)};
}

void DescriptorCapture::write_test_end_mark(std::string_view salt, std::uint64_t run) {
  // What the test left in a buffer belongs before its mark.
  std::fflush(nullptr);
  const std::string mark = mark_text(mark_prefix_for(salt), kTestEndMark | run);
  for (std::FILE* stream : {stdout, stderr}) {
    std::fwrite(mark.data(), 1, mark.size(), stream);
    std::fflush(stream);
  }
}

// May lack the last bytes already read, which read_all() holds back until more input or a mark
// follows.
CapturedOutput DescriptorCapture::take() { return gather(); }

CapturedOutput DescriptorCapture::finish() {
  std::lock_guard lock(collecting_);
  // Set first, so the destructor does not call finish() again even if a step below throws.
  finished_ = true;
  // Report text still pending goes out before the streams are put back.
  original_output_.pubsync();
  out_.redirect().restore();
  err_.redirect().restore();
  const std::uint64_t number = next_mark_++;
  out_.end(number);
  err_.end(number);
  return gather();
}

std::vector<std::string> DescriptorCapture::read_errors() const {
  std::vector<std::string> errors;
  for (const Channel* channel : {&out_, &err_}) {
    if (std::string failure = channel->failure(); !failure.empty()) {
      errors.push_back(std::move(failure));
    }
  }
  return errors;
}

}  // namespace harness
