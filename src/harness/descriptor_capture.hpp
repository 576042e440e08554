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
  /// How many hex digits the salt of a capture's marks has.
  static constexpr std::size_t kSaltDigits = 16;
  /// The numbers of the marks that a process writing into the capture (a child that inherited
  /// its streams) writes as a test ends: this bit, and the test's run in the order tests started.
  static constexpr std::uint64_t kTestEndMark = std::uint64_t{1} << 63;

  /// What arrived on one stream, cut where a mark stood: the text before mark `mark`.
  struct MarkedText {
    std::string text;
    std::uint64_t mark;
  };
  /// What arrived on both streams up to a mark of collect_marked(), each cut at every mark.
  struct MarkedOutput {
    std::vector<MarkedText> out;
    std::vector<MarkedText> err;
  };

  /// How a reader takes the bytes that have arrived in its pipe: StreamRedirect::read, unless a
  /// test puts a failing one in its place (a real pipe rarely fails).
  using Read = std::function<std::size_t(platform::StreamRedirect&, char*, std::size_t)>;

  /// When the readers start: at once, or at start_reading(), for a process that must run one
  /// thread until then (to copy itself with the streams taken over, say).
  enum class Reading { now, later };

  /// `arrived` (if given) runs on a reader's thread each time output other than marks arrived.
  explicit DescriptorCapture(Read read = &platform::StreamRedirect::read,
                             Reading reading = Reading::now, std::function<void()> arrived = {});
  ~DescriptorCapture();
  DescriptorCapture(const DescriptorCapture&) = delete;
  DescriptorCapture& operator=(const DescriptorCapture&) = delete;

  /// A stream buffer writing to where standard output pointed before; flush it to push out.
  std::streambuf& original_output() { return original_output_; }
  /// Writes to where standard error pointed before, at once.
  void write_original_error(std::string_view text);

  /// Starts the readers of a capture made with Reading::later. Throws std::system_error.
  void start_reading();
  /// Points this process's streams back where they were, while the pipes stay and are read on:
  /// for a process that took them over only for a child it starts to inherit them.
  void give_back_streams();

  /// Everything written to both streams before this call, from any thread: flushes the C
  /// runtime's buffers, then waits until both readers have read up to this moment.
  CapturedOutput collect();
  /// Everything written to both streams before this call by others (a child that inherited
  /// them), cut at the marks they wrote, the last piece of each stream at a mark of this call's
  /// (below kTestEndMark); what arrives after that mark stays for the next call.
  MarkedOutput collect_marked();

  /// The salt of this capture's marks, for a process that writes into it.
  const std::string& mark_salt() const noexcept { return salt_; }
  /// For a process whose standard output and error lead into a capture with marks salted
  /// `salt`: flushes C stdio, then writes the mark of the end of test run `run` into both
  /// streams. A mark that cannot be written is left out: the capture then cannot tell that end.
  static void write_test_end_mark(std::string_view salt, std::uint64_t run);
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
    Channel(platform::StandardStreamId id, std::string mark_prefix, Read read,
            std::function<void()> arrived);
    ~Channel();
    /// Starts the reader.
    void start();
    /// Writes mark `number` into the pipe.
    void mark(std::uint64_t number);
    /// Waits until the reader has passed mark `number`.
    void wait_for(std::uint64_t number);
    std::string take();
    /// What arrived up to mark `number`, cut at every mark before it.
    std::vector<MarkedText> take_through(std::uint64_t number);
    /// Makes the reader stop at mark `number`, writes it unless the reader has stopped
    /// already, and waits for the reader to end.
    void end(std::uint64_t number);
    /// Why the reader stopped at a failed read, or nothing.
    std::string failure() const;
    platform::StreamRedirect& redirect() { return redirect_; }

   private:
    void read_all();
    std::size_t possible_mark_start(std::string_view text) const;
    void deliver(std::string_view text, std::uint64_t* mark);
    void stop(std::string_view pending, std::string failure);

    platform::StreamRedirect redirect_;
    const char* stream_name_;
    std::string mark_prefix_;
    Read read_;
    std::function<void()> arrived_output_;
    mutable std::mutex mutex_;
    std::condition_variable passed_;
    // Guarded by mutex_: what arrived, cut at marks; the last piece's mark is kOpen while no
    // mark has ended it yet.
    std::vector<MarkedText> arrived_;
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
  // Writes the next mark into both pipes and waits until both readers passed it; with
  // collecting_ held.
  std::uint64_t mark_and_wait();

  std::string salt_;
  std::string mark_prefix_;
  Channel out_;
  Channel err_;
  OriginalBuffer original_output_;
  std::mutex collecting_;        // one collect() at a time
  std::uint64_t next_mark_ = 1;  // guarded by collecting_
  bool finished_ = false;
};

}  // namespace harness
