#pragma once
// Holding back everything written to the process's standard output and error for a whole run,
// below the C++ streams: printf, writes to descriptor 1, threads a test started, children.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "captured_output.hpp"
#include "platform/stream_redirect.hpp"

namespace harness {

/// While alive, standard output and error lead into pipes that a thread each reads for the
/// whole run, so nothing written there can land between a report's lines; reports write to
/// original_output() and write_original_error() instead. What arrives is kept, never dropped,
/// until taken. Throws std::system_error when the streams cannot be taken over.
class DescriptorCapture {
 public:
  /// How a reader takes the bytes that have arrived in its pipe: StreamRedirect::read, unless a
  /// test puts a failing one in its place (a real pipe rarely fails).
  using Read = std::function<std::size_t(platform::StreamRedirect&, char*, std::size_t)>;

  explicit DescriptorCapture(Read read = &platform::StreamRedirect::read);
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
  /// After finish(), one line per stream whose reader stopped at a failed read, naming the
  /// stream, the step and the system's error: what came before it was collected, what was
  /// written there afterwards is lost. Empty when both were read to the end.
  std::vector<std::string> read_errors() const;

 private:
  // One redirected stream and the thread that reads it. The reader tells where the harness
  // asked for a stop by marks it writes into the pipe itself: a mark carries a salt drawn for
  // this run, so that test output cannot pass for one, and a number.
  class Channel {
   public:
    Channel(platform::StandardStreamId id, std::string mark_prefix, Read read);
    ~Channel();
    /// Writes mark `number` into the pipe.
    void mark(std::uint64_t number);
    /// Waits until the reader has passed mark `number`.
    void wait_for(std::uint64_t number);
    std::string take();
    /// Makes the reader stop at mark `number`, writes it unless the reader has stopped
    /// already, and waits for the reader to end.
    void end(std::uint64_t number);
    /// Why the reader stopped at a failed read, or nothing.
    std::string failure() const;
    platform::StreamRedirect& redirect() { return redirect_; }

   private:
    void read_all();
    void deliver(std::string_view text, std::uint64_t* mark);
    void stop(std::string_view pending, std::string failure);

    platform::StreamRedirect redirect_;
    const char* stream_name_;
    std::string mark_prefix_;
    Read read_;
    mutable std::mutex mutex_;
    std::condition_variable passed_;
    std::string arrived_;          // guarded by mutex_
    std::uint64_t last_mark_ = 0;  // guarded by mutex_
    std::uint64_t end_mark_ = 0;   // guarded by mutex_; 0: none yet
    bool stopped_ = false;         // guarded by mutex_; the reader reads no more
    std::string failure_;          // guarded by mutex_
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
