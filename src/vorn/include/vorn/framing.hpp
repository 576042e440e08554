#pragma once
// One message from the inbox to the reader: read whole, its delivery record made ready, framed
// on an output, recorded as delivered.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener_directory.hpp"

namespace platform {
class PendingFile;
class RegularFileReader;
}  // namespace platform

namespace vorn {

/// Where the loop writes its frames.
class Output {
 public:
  virtual ~Output() = default;
  /// Writes all of `bytes` through to the reader; the reason when it could not
  /// (std::errc::operation_canceled when a stop was requested while the reader took nothing).
  virtual std::error_code write(std::string_view bytes) = 0;
  /// After a write that failed: whether part of its bytes went out.
  virtual bool cut_short() const noexcept { return false; }
};

/// This process's standard output, written past the C++ streams. A stop (`stop_requested`)
/// lets the frame in progress end while its reader takes it, for kFinishFrame; a write that
/// waits for a reader who takes nothing then gives up.
class StandardOutput final : public Output {
 public:
  /// How long a stop waits for the reader to take the rest of a frame: with the quarter second
  /// a waiting write takes to see it, within the second a stop promises.
  static constexpr std::chrono::milliseconds kFinishFrame{700};

  explicit StandardOutput(std::function<bool()> stop_requested);
  std::error_code write(std::string_view bytes) override;
  bool cut_short() const noexcept override { return cut_short_; }

 private:
  bool give_up();

  std::function<bool()> stop_requested_;
  std::optional<std::chrono::steady_clock::time_point> stopped_at_;
  bool cut_short_ = false;
};

/// How one attempt to deliver a message ended.
struct FrameOutcome {
  enum class Kind {
    delivered,      ///< framed and recorded
    dropped,        ///< gone, or recorded as delivered before: nothing to do
    not_regular,    ///< no message after all (a directory, a link, a FIFO...)
    stuck,          ///< cannot be read now; `reason` says why
    being_written,  ///< still open for writing: not yet
    no_space,       ///< no room for its delivery record; `reason` says so; nothing was written
    output_failed,  ///< the output failed with `error`: the message stays undelivered
  };
  Kind kind;
  /// The system's error: the output's (output_failed), the record's (no_space), the file's
  /// (stuck, when the system gave one).
  std::error_code error{};
  /// stuck, no_space: why, in words.
  std::string reason{};
  /// output_failed: part of the frame went out, and the reader holds part of a message.
  bool cut = false;
};

/// Frames messages of one listener's inbox on `out` as "MESSAGE {name} {size}\n", the bytes,
/// "\n", and records each as delivered. A message is framed only after it was read whole at the
/// size the file has; one that fits a piece is read once and written in one piece, a larger one
/// is read again piece by piece while it is written, so memory stays flat for any size. Its
/// records are written through `directory` (which must outlive it): each throws DirectoryLost
/// once the listener lost its id.
class Framer {
 public:
  Framer(const ListenerDirectory& directory, Output& out);
  ~Framer();
  Framer(const Framer&) = delete;
  Framer& operator=(const Framer&) = delete;

  /// Delivers the message `name` of the inbox, unless its record says it was delivered. Its
  /// record is made before anything is printed, and put in place after the frame was written:
  /// a crash in between repeats the message, never loses it. The record reaches the disk with
  /// those of the messages delivered with it (see flush_records), or within 64 records or 50 ms.
  /// Throws std::system_error when the record cannot be made or put in place (other than for want
  /// of space: no_space), and std::runtime_error when a large message changed once its header was
  /// written.
  FrameOutcome deliver(const std::string& name);

  /// Puts the records of the deliveries since the last flush on disk with one flush of
  /// `delivered/` (a group commit): for the caller once the messages that waited together are
  /// out. A crash before it only delivers them again. Throws std::system_error ("flush {dir}").
  void flush_records();

  /// Makes the next delivery's record ahead, between deliveries: making a file can wait on the
  /// disk's journal for milliseconds, which must not stand between a message and its reader. A
  /// failure is left for the next delivery to meet and report. The records of a second are
  /// names of the one file made ahead, where the file system has hard links.
  void prepare_record() noexcept;

  /// Gives up the record made ahead, before a handoff child delivers in this one's place.
  void drop_prepared_record() noexcept;

  /// Removes the records made ahead that no listener holds any more: what listeners killed
  /// between deliveries, or that lost their id, left in the listener directory. For a listener
  /// that has just taken its id. Throws only DirectoryLost.
  void clear_dead_records() const;

 private:
  std::uint64_t read_through(platform::RegularFileReader& reader, std::uint64_t size, bool fits);
  std::error_code write_frame(platform::RegularFileReader& reader, const std::string& name,
                              std::uint64_t size, bool fits);
  std::error_code stream_body(platform::RegularFileReader& reader, const std::string& name,
                              std::uint64_t size);
  bool record_ahead_fresh() const;
  void make_record_ahead();

  const ListenerDirectory& directory_;
  const ListenerPaths& paths_;
  Output& out_;
  DeliveredSet delivered_;
  std::vector<char> buffer_;
  bool frame_began_ = false;  // part of the frame in progress went out
  std::filesystem::path record_ahead_path_;
  std::unique_ptr<platform::PendingFile> record_ahead_;
  std::chrono::steady_clock::time_point first_record_on_file_{};
  std::size_t records_on_file_ = 0;
  std::size_t unflushed_ = 0;
  std::chrono::steady_clock::time_point oldest_unflushed_{};
};

}  // namespace vorn
