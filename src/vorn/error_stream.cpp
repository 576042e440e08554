#include "vorn/error_stream.hpp"

#include "platform/standard_streams.hpp"

namespace vorn {

std::string dropped_warnings_line(std::size_t dropped) {
  return "vorn: " + std::to_string(dropped) + " warning" + (dropped == 1 ? "" : "s") +
         " were dropped";
}

ErrorStream::ErrorStream(std::function<bool()> stop)
    : stop_(std::move(stop)), writer_([this] { write_queued(); }) {}

ErrorStream::~ErrorStream() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void ErrorStream::say(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    if (lines_.size() >= kHeldLines) {
      ++dropped_;
      return;
    }
    if (dropped_ > 0) {
      lines_.push_back(dropped_warnings_line(dropped_));
      dropped_ = 0;
    }
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

void ErrorStream::count_dropped(std::size_t count) {
  if (count == 0) return;
  {
    const std::lock_guard lock(mutex_);
    dropped_ += count;
  }
  changed_.notify_all();
}

void ErrorStream::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (lines_.empty() && !writing_) || stopped_; });
}

void ErrorStream::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !lines_.empty() || dropped_ > 0 || closing_; });
    if (lines_.empty() && dropped_ > 0) {
      lines_.push_back(dropped_warnings_line(dropped_));
      dropped_ = 0;
    }
    if (lines_.empty()) return;
    auto line = std::move(lines_.front()) + "\n";
    lines_.pop_front();
    writing_ = true;
    lock.unlock();
    const auto error = platform::write_standard_error(line, stop_);
    lock.lock();
    writing_ = false;
    // A stop (or a stream that fails) leaves nobody to say the rest to.
    if (error) {
      lines_.clear();
      dropped_ = 0;
      stopped_ = true;
    }
    changed_.notify_all();
  }
}

}  // namespace vorn
