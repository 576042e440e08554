#pragma once
// Holding back everything written to the process's standard output and error for a whole run,
// below the C++ streams: printf, writes to descriptor 1, threads a test started, children.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "captured_output.hpp"
#include "platform/stream_redirect.hpp"

namespace harness {

/// While alive, standard output and error lead into pipes that a thread each reads for the
/// whole run, so nothing written there can land between a report's lines; reports write to
/// original_output() and write_original_error() instead. What arrives is kept, never dropped,
/// until taken. Throws std::system_error when the streams cannot be taken over.
class DescriptorCapture {
 public:
  DescriptorCapture();
  ~DescriptorCapture();
  DescriptorCapture(const DescriptorCapture&) = delete;
  DescriptorCapture& operator=(const DescriptorCapture&) = delete;

  /// A stream buffer writing to where standard output pointed before; flush it to push out.
  std::streambuf& original_output() { return original_output_; }
  /// Writes to where standard error pointed before, at once.
  void write_original_error(std::string_view text);

  /// Everything written to both streams before this call, from any thread: flushes the C
  /// runtime's buffers, then waits until both readers have read up to this moment.
  CapturedOutput collect();
  /// What has arrived so far, without waiting for what is on its way.
  CapturedOutput take();
  /// Puts both streams back and collects what is left. Call once; the object then only ends.
  CapturedOutput finish();

 private:
  // One redirected stream and the thread that reads it. The reader tells where the harness
  // asked for a stop by marks it writes into the pipe itself: a mark carries a salt drawn for
  // this run, so that test output cannot pass for one, and a number.
  class Channel {
   public:
    Channel(platform::StandardStreamId id, std::string mark_prefix);
    ~Channel();
    /// Writes mark `number` into the pipe.
    void mark(std::uint64_t number);
    /// Waits until the reader has passed mark `number`.
    void wait_for(std::uint64_t number);
    std::string take();
    /// Makes the reader stop at mark `number`, writes it, and waits for the reader to end.
    void end(std::uint64_t number);
    platform::StreamRedirect& redirect() { return redirect_; }

   private:
    void read_all();
    void deliver(std::string_view text, std::uint64_t* mark);

    platform::StreamRedirect redirect_;
    std::string mark_prefix_;
    std::mutex mutex_;
    std::condition_variable passed_;
    std::string arrived_;          // guarded by mutex_
    std::uint64_t last_mark_ = 0;  // guarded by mutex_
    std::uint64_t end_mark_ = 0;   // guarded by mutex_; 0: none yet
    std::thread reader_;
  };

  class OriginalBuffer : public std::streambuf {
   public:
    explicit OriginalBuffer(platform::StreamRedirect& redirect) : redirect_(redirect) {}

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    platform::StreamRedirect& redirect_;
    std::string pending_;
  };

  CapturedOutput gather();

  std::string mark_prefix_;
  Channel out_;
  Channel err_;
  OriginalBuffer original_output_;
  std::mutex collecting_;        // one collect() at a time
  std::uint64_t next_mark_ = 1;  // guarded by collecting_
  bool finished_ = false;
};

}  // namespace harness
