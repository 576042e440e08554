#include "capture.hpp"

#include <iostream>
#include <streambuf>
#include <string_view>
#include <utility>

namespace harness {
namespace {

thread_local CapturedOutput* current_capture = nullptr;

// Unbuffered on purpose: every write reaches overflow/xsputn, where the calling thread decides
// where it goes, so that threads never share a buffer.
class RoutingBuffer : public std::streambuf {
 public:
  RoutingBuffer(std::streambuf* real, StandardStream stream) : real_(real), stream_(stream) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (CapturedOutput* capture = current_capture) {
      const char c = traits_type::to_char_type(ch);
      capture->append(stream_, std::string_view(&c, 1));
      return ch;
    }
    return real_->sputc(traits_type::to_char_type(ch));
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (CapturedOutput* capture = current_capture) {
      capture->append(stream_, std::string_view(text, static_cast<std::size_t>(count)));
      return count;
    }
    return real_->sputn(text, count);
  }

  int sync() override { return current_capture != nullptr ? 0 : real_->pubsync(); }

 private:
  std::streambuf* real_;
  StandardStream stream_;
};

}  // namespace

StreamRouting::StreamRouting()
    : real_out_(std::cout.rdbuf()), real_err_(std::cerr.rdbuf()), real_log_(std::clog.rdbuf()) {
  // Built once per process and never destroyed: a stream may still point here during exit,
  // when the standard streams are flushed after every static object is gone.
  static auto* const out = new RoutingBuffer(real_out_, StandardStream::out);
  static auto* const err = new RoutingBuffer(real_err_, StandardStream::err);
  static auto* const log = new RoutingBuffer(real_log_, StandardStream::err);
  std::cout.flush();
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  std::clog.rdbuf(log);
}

StreamRouting::~StreamRouting() {
  std::cout.rdbuf(real_out_);
  std::cerr.rdbuf(real_err_);
  std::clog.rdbuf(real_log_);
}

ThreadCapture::ThreadCapture() { current_capture = &text_; }

ThreadCapture::~ThreadCapture() { current_capture = nullptr; }

CapturedOutput ThreadCapture::take() { return std::exchange(text_, {}); }

}  // namespace harness
