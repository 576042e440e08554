#include "descriptor_capture.hpp"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {
namespace {

constexpr std::size_t kDigits = 16;

std::string hex(std::uint64_t value) {
  char text[kDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string draw_mark_prefix() {
  std::random_device device;
  const std::uint64_t salt = (std::uint64_t{device()} << 32) ^ device();
  return "\x1dharness-mark:" + hex(salt) + ":";
}

}  // namespace

DescriptorCapture::Channel::Channel(platform::StandardStreamId id, std::string mark_prefix,
                                    Read read)
    : redirect_(id),
      stream_name_(id == platform::StandardStreamId::output ? "output" : "error"),
      mark_prefix_(std::move(mark_prefix)),
      read_(std::move(read)),
      reader_([this] { read_all(); }) {}

DescriptorCapture::Channel::~Channel() {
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
  redirect_.write_captured(mark_prefix_ + hex(number) + "\x1d");
}

void DescriptorCapture::Channel::wait_for(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  passed_.wait(lock, [&] { return last_mark_ >= number; });
}

std::string DescriptorCapture::Channel::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(arrived_, {});
}

void DescriptorCapture::Channel::end(std::uint64_t number) {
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
    arrived_ += text;
    if (mark != nullptr) last_mark_ = *mark;
  }
  if (mark != nullptr) passed_.notify_all();
}

// Keeps what is pending and lets every waiter go on: nothing more will be read.
void DescriptorCapture::Channel::stop(std::string_view pending, std::string failure) {
  {
    std::lock_guard lock(mutex_);
    arrived_ += pending;
    last_mark_ = end_mark_ != 0 ? end_mark_ : ~std::uint64_t{0};
    stopped_ = true;
    failure_ = std::move(failure);
  }
  passed_.notify_all();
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
        const std::size_t keep = std::min(pending.size() - from, mark_size - 1);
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
        ended = end_mark_ != 0 && number >= end_mark_;
      }
      if (ended) return;
    }
  }
}

DescriptorCapture::OriginalBuffer::int_type DescriptorCapture::OriginalBuffer::overflow(
    int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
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
    pending_.clear();
    return -1;
  }
  pending_.clear();
  return 0;
}

DescriptorCapture::DescriptorCapture(Read read)
    : mark_prefix_(draw_mark_prefix()),
      out_(platform::StandardStreamId::output, mark_prefix_, read),
      err_(platform::StandardStreamId::error, mark_prefix_, std::move(read)),
      original_output_(out_.redirect()) {}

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
  output.append(StandardStream::out, out_.take());
  output.append(StandardStream::err, err_.take());
  return output;
}

CapturedOutput DescriptorCapture::collect() {
  std::lock_guard lock(collecting_);
  // What sits in a buffer has not been written yet.
  std::cout.flush();
  std::fflush(nullptr);
  const std::uint64_t number = next_mark_++;
  out_.mark(number);
  err_.mark(number);
  out_.wait_for(number);
  err_.wait_for(number);
  return gather();
}

CapturedOutput DescriptorCapture::take() { return gather(); }

CapturedOutput DescriptorCapture::finish() {
  std::lock_guard lock(collecting_);
  finished_ = true;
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
