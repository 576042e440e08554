#include "capture.hpp"

#include <iostream>
#include <streambuf>
#include <string>
#include <utility>

namespace harness {
namespace {

thread_local std::string* current_capture = nullptr;

// Unbuffered on purpose: every write reaches overflow/xsputn, where the calling thread decides
// where it goes, so that threads never share a buffer.
class RoutingBuffer : public std::streambuf {
 public:
  explicit RoutingBuffer(std::streambuf* real) : real_(real) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (std::string* capture = current_capture) {
      capture->push_back(traits_type::to_char_type(ch));
      return ch;
    }
    return real_->sputc(traits_type::to_char_type(ch));
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (std::string* capture = current_capture) {
      capture->append(text, static_cast<std::size_t>(count));
      return count;
    }
    return real_->sputn(text, count);
  }

  int sync() override { return current_capture != nullptr ? 0 : real_->pubsync(); }

 private:
  std::streambuf* real_;
};

}  // namespace

StreamRouting::StreamRouting()
    : real_out_(std::cout.rdbuf()), real_err_(std::cerr.rdbuf()), real_log_(std::clog.rdbuf()) {
  // Built once per process and never freed: a stream may still point here during exit.
  static RoutingBuffer out(real_out_), err(real_err_), log(real_log_);
  std::cout.flush();
  std::cout.rdbuf(&out);
  std::cerr.rdbuf(&err);
  std::clog.rdbuf(&log);
}

StreamRouting::~StreamRouting() {
  std::cout.rdbuf(real_out_);
  std::cerr.rdbuf(real_err_);
  std::clog.rdbuf(real_log_);
}

ThreadCapture::ThreadCapture() { current_capture = &text_; }

ThreadCapture::~ThreadCapture() { current_capture = nullptr; }

std::string ThreadCapture::take() { return std::exchange(text_, {}); }

}  // namespace harness
