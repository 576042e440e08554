#pragma once
// Holding back what test bodies write to std::cout, std::cerr and std::clog.

#include <streambuf>

#include "captured_output.hpp"

namespace harness {

/// While alive, std::cout, std::cerr and std::clog go through a router: a thread inside a
/// ThreadCapture writes into that capture, every other thread to the real streams. One at a
/// time; the streams get their own buffers back when it ends.
class StreamRouting {
 public:
  StreamRouting();
  ~StreamRouting();
  StreamRouting(const StreamRouting&) = delete;
  StreamRouting& operator=(const StreamRouting&) = delete;

 private:
  std::streambuf* real_out_;
  std::streambuf* real_err_;
  std::streambuf* real_log_;
};

/// While alive, what this thread writes to the routed streams collects here instead (std::clog
/// counts as standard error). Without a StreamRouting it collects nothing.
class ThreadCapture {
 public:
  ThreadCapture();
  ~ThreadCapture();
  ThreadCapture(const ThreadCapture&) = delete;
  ThreadCapture& operator=(const ThreadCapture&) = delete;

  /// Takes what was collected so far.
  CapturedOutput take();

 private:
  CapturedOutput text_;
};

}  // namespace harness
