#include "vorn/listener.hpp"

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/directory_watch.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "platform/standard_streams.hpp"
#include "platform/text.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/inbox.hpp"
#include "vorn/undelivered_count.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest sleep without asking whether to stop: a stop comes within a second in any state.
constexpr auto kStopCheck = 250ms;
// Even with notifications the whole inbox is read this often, in case the system lost some.
constexpr auto kSafetyRescan = 10min;
// Without notifications: how often the loop looks at the inbox's time stamp, which changes
// coarsely (so a fresh stamp means reading anyway), and how often it reads the inbox regardless.
constexpr auto kPollTick = 10ms;
constexpr auto kFreshChange = 100ms;
constexpr auto kPollRescan = 1s;
// A temporary file this old that no sender holds any more (killed mid-write) would otherwise
// take up space for ever; a sender whose input paused that long still holds its own.
constexpr auto kAbandonedTemporary = 1h;
// A compaction moves what is left in the inbox while senders wait for it: never more than this.
constexpr std::size_t kCompactAtMost = 10'000;
// A long history is read and moved in batches of this many entries, a stop obeyed between them.
constexpr std::size_t kBatch = 256;
// One pass over the inbox says this many things about its entries, and then how many more.
constexpr std::size_t kReportsPerPass = 5;
// Messages are read and written in pieces of this size, so memory stays flat for any size;
// one that fits is read once and written in one piece.
constexpr std::size_t kPiece = 64 * 1024;

// Decides, without notifications, when the inbox must be read again.
class InboxStamp {
 public:
  explicit InboxStamp(std::filesystem::path inbox) : inbox_(std::move(inbox)) {}

  bool should_scan(Clock::time_point now) {
    std::error_code unreadable;
    const auto stamp = std::filesystem::last_write_time(inbox_, unreadable);
    const bool fresh = !unreadable && std::chrono::file_clock::now() - stamp < kFreshChange;
    const bool scan =
        unreadable || fresh || stamp != last_stamp_ || now - last_scan_ >= kPollRescan;
    if (scan) {
      last_stamp_ = stamp;
      last_scan_ = now;
    }
    return scan;
  }

 private:
  std::filesystem::path inbox_;
  std::filesystem::file_time_type last_stamp_{};
  Clock::time_point last_scan_{};
};

std::string describe(const std::error_code& error) { return error.message(); }

// How one attempt to deliver a message ended.
enum class Outcome { delivered, dropped, stuck, being_written, no_space, output_failed };

class DeliveryLoop {
 public:
  DeliveryLoop(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
               Output& out, const ListenHooks& hooks)
      : paths_(paths),
        registration_(registration),
        options_(options),
        out_(out),
        hooks_(hooks),
        delivered_(paths.delivered),
        stamp_(paths.inbox),
        summary_(paths) {}

  int run() {
    const int code = deliver_until_done();
    end_pass();
    return code;
  }

 private:
  int deliver_until_done() {
    std::filesystem::create_directories(paths_.inbox);
    std::filesystem::create_directories(paths_.delivered);
    finish_compaction_cut_short();
    // Watching starts before the first reading, so nothing arriving in between is missed.
    watch_inbox();
    // Where a summary that still holds says nothing waits, a busy day's history is read at the
    // first safety rescan instead: it only feeds the archive, whose unit is hours.
    if (!watch_ || !summary_.nothing_waits()) rescan();
    sweep_history();
    auto next_pulse = Clock::now() + options_.pulse_interval;
    auto next_rescan = Clock::now() + kSafetyRescan;
    for (;;) {
      end_pass();
      if (stop_requested()) return kExitOk;
      // One look that could not read the inbox cannot have delivered what waits there.
      if (options_.once && inbox_unreadable_) return kExitError;
      // Files still open for writing are looked at again at every turn.
      pending_.insert(being_written_.begin(), being_written_.end());
      being_written_.clear();
      bool delivered_any = false;
      if (const auto code = deliver_pending(delivered_any)) return *code;
      if (options_.once && delivered_any) return kExitOk;
      auto now = Clock::now();
      if (now >= next_pulse) {
        if (const auto code = pulse()) return *code;
        next_pulse = now + options_.pulse_interval;
        continue;
      }
      const auto until = std::min<Clock::duration>(next_pulse - now, kStopCheck);
      prepare_next_marker();
      summary_.refresh();
      if (watch_) {
        auto changes = watch_->wait(std::chrono::ceil<std::chrono::milliseconds>(until));
        for (const auto& name : changes.names) noticed(name);
        if (changes.gone) follow_new_inbox();
        now = Clock::now();
        if (changes.overflow || now >= next_rescan) {
          rescan();
          next_rescan = now + kSafetyRescan;
        }
      } else {
        std::this_thread::sleep_for(std::min<Clock::duration>(until, kPollTick));
        if (stamp_.should_scan(Clock::now())) rescan();
      }
    }
  }

  bool stop_requested() const { return hooks_.stop_requested && hooks_.stop_requested(); }

  void warn(const std::string& text) const {
    if (hooks_.warn) {
      hooks_.warn(text);
    } else {
      std::cerr << "vorn: " << text << std::endl;
    }
  }

  void watch_inbox() {
    std::error_code why;
    watch_ = platform::DirectoryWatch::open(paths_.inbox, why);
    if (!watch_ && !said_unwatched_) {
      said_unwatched_ = true;
      warn("no change notifications for the inbox (" + describe(why) +
           "); looking at it every 10 ms instead");
    }
  }

  // The inbox was removed, moved away or replaced under the listener: what the old directory
  // held is out of reach, and senders put their messages into the one under its name now.
  void follow_new_inbox() {
    warn("the inbox was removed or replaced; delivering from the one at " +
         platform::path_to_utf8(paths_.inbox) + " now");
    pending_.clear();
    history_.clear();
    in_history_.clear();
    if (!stuck_.empty()) {
      stuck_.clear();
      write_stuck_note();
    }
    watch_.reset();
    std::error_code error;
    std::filesystem::create_directories(paths_.inbox, error);
    watch_inbox();
    rescan();
  }

  // Says something about one inbox entry, once in this listener's life; in one pass over the
  // inbox the first few only, so that a flood of them cannot fill standard error.
  void report_once(const std::string& name, const std::string& text) {
    if (!reported_.insert(name).second) return;
    if (said_in_pass_++ < kReportsPerPass) {
      warn(text);
    } else {
      ++held_back_;
    }
  }

  // Ends a pass of the loop: what report_once held back is counted in one line.
  void end_pass() {
    if (held_back_ > 0) warn("and " + std::to_string(held_back_) + " more like these");
    said_in_pass_ = 0;
    held_back_ = 0;
  }

  std::filesystem::path in_inbox(const std::string& name) const {
    return paths_.inbox / platform::path_from_utf8(name);
  }

  bool known(const std::string& name) const {
    return pending_.count(name) || stuck_.count(name) || in_history_.count(name) ||
           reported_.count(name);
  }

  // A name the system said appeared or was written.
  void noticed(const std::string& name) {
    if (is_temporary_name(name) || known(name)) return;
    if (!is_message_name(name)) {
      report_once(name, "not a message, left alone in the inbox: " + name);
      return;
    }
    // deliver() asks whether it was delivered: once is enough.
    pending_.insert(name);
  }

  // Reads the whole inbox: the start, and the safety net when notifications may have been lost
  // or cannot be had. Clears temporary files that no sender can still own, there and beside the
  // listener's record (left by a listener killed while it wrote the record).
  void rescan() {
    clear_abandoned_in(paths_.dir);
    std::error_code error;
    std::filesystem::directory_iterator entries(paths_.inbox, error);
    inbox_unreadable_ = static_cast<bool>(error);
    if (error) {
      report_once("", "cannot read the inbox: " + describe(error));
      return;
    }
    const auto now = std::chrono::file_clock::now();
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found_delivered;
    std::size_t read = 0;
    for (const auto& entry : entries) {
      if (++read % kBatch == 0 && stop_requested()) return;
      const auto exact = platform::exact_name_text(entry.path().filename());
      auto name = exact ? *exact : platform::path_to_utf8(entry.path().filename());
      if (is_temporary_name(name)) {
        clear_if_abandoned(entry.path(), now);
      } else if (!known(name) && (!exact || !is_message_name(name))) {
        report_once(name, "not a message, left alone in the inbox: " + name);
      } else if (!known(name)) {
        std::error_code missing;
        const auto marked = std::filesystem::last_write_time(delivered_.marker(name), missing);
        if (missing) {
          pending_.insert(std::move(name));
        } else {
          found_delivered.emplace_back(delivered_by(name, marked, now), std::move(name));
        }
      }
    }
    std::sort(found_delivered.begin(), found_delivered.end());
    for (auto& [marked, name] : found_delivered) remember_delivered(std::move(name), marked);
  }

  // When a record says its message was delivered. One dated ahead (a clock that jumped) counts
  // as delivered now, and says so from now on: the history is archived from its front, and a
  // date ahead would hold up every delivery after it.
  std::filesystem::file_time_type delivered_by(const std::string& name,
                                               std::filesystem::file_time_type marked,
                                               std::filesystem::file_time_type now) const {
    if (marked <= now) return marked;
    std::error_code ignored;
    std::filesystem::last_write_time(delivered_.marker(name), now, ignored);
    return now;
  }

  void clear_abandoned_in(const std::filesystem::path& dir) {
    std::error_code error;
    const auto now = std::chrono::file_clock::now();
    for (std::filesystem::directory_iterator entries(dir, error), end; !error && entries != end;
         entries.increment(error)) {
      if (is_temporary_name(platform::path_to_utf8(entries->path().filename()))) {
        clear_if_abandoned(entries->path(), now);
      }
    }
  }

  void clear_if_abandoned(const std::filesystem::path& file, std::filesystem::file_time_type now) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return;
    const auto written = std::filesystem::last_write_time(file, error);
    if (error || now - written < kAbandonedTemporary) return;
    if (platform::remove_unless_held(file, error)) {
      warn("removed an abandoned temporary file: " + platform::path_to_utf8(file));
    }
  }

  void remember_delivered(std::string name, std::filesystem::file_time_type marked) {
    in_history_.insert(name);
    history_.emplace_back(marked, std::move(name));
  }

  // Moves delivered messages older than the retention out of the inbox into the archive, so
  // that the inbox holds what is undelivered and the recent past only. Takes only from the
  // front of the history: the work is what moves.
  void sweep_history() {
    const auto cutoff = std::chrono::file_clock::now() - options_.retention;
    if (history_.empty() || history_.front().first >= cutoff) return;
    std::error_code error;
    std::filesystem::create_directories(paths_.archive, error);
    if (error) {
      // Said once; every later pulse tries again.
      report_once(
          platform::path_to_utf8(paths_.archive),
          "cannot make the archive, delivered messages stay in the inbox: " + describe(error));
      return;
    }
    std::size_t moved = 0;
    while (!history_.empty() && history_.front().first < cutoff) {
      if (++moved % kBatch == 0 && stop_requested()) return;
      const auto name = std::move(history_.front().second);
      history_.pop_front();
      in_history_.erase(name);
      archive(name);
    }
    compact_if_worthwhile();
  }

  void archive(const std::string& name) {
    std::error_code error;
    const auto target = paths_.archive / platform::path_from_utf8(name);
    // Never over another file: a name already in the archive keeps its message in the inbox.
    if (std::filesystem::exists(target, error) || error) {
      report_once(name, "left in the inbox, the archive already holds " + name);
      return;
    }
    std::filesystem::rename(in_inbox(name), target, error);
    if (error) {
      report_once(name, "cannot move " + name + " into the archive: " + describe(error));
      return;
    }
    // The archive now says it was delivered; the marker would only take up an inode.
    std::filesystem::remove(delivered_.marker(name), error);
    ++archived_since_compaction_;
  }

  // Once a long history has moved out, the inbox's directory is still as large as it was at
  // its largest; a fresh one makes start-up, `list` and the safety rescan read only what is
  // left. Worth it only after a large move that left little behind (a burst drained, an old
  // history archived at last), not in a steady stream, where the directory fills again.
  void compact_if_worthwhile() {
    const auto left = pending_.size() + stuck_.size() + history_.size();
    if (archived_since_compaction_ < options_.compact_after || left > kCompactAtMost) return;
    archived_since_compaction_ = 0;
    try {
      if (!compact_inbox(paths_.inbox, paths_.compacting)) return;
    } catch (const std::exception& error) {
      warn(std::string{"cannot compact the inbox, it is read again as it is: "} + error.what());
    }
    // New messages now arrive in the fresh directory: watch that one, then read it.
    if (watch_) watch_inbox();
    rescan();
  }

  // A listener killed while it compacted the inbox left entries in the old directory.
  void finish_compaction_cut_short() {
    try {
      finish_compaction(paths_.inbox, paths_.compacting);
    } catch (const std::exception& error) {
      warn(std::string{"cannot move all of an earlier inbox back, some messages wait there: "} +
           error.what());
    }
  }

  // Delivers what is pending, in name order. An exit code when the loop must end.
  std::optional<int> deliver_pending(bool& delivered_any) {
    while (!pending_.empty()) {
      const auto name = *pending_.begin();
      switch (deliver(name)) {
        case Outcome::delivered:
          delivered_any = true;
          [[fallthrough]];
        case Outcome::dropped:
          pending_.erase(name);
          if (stuck_.erase(name)) write_stuck_note();
          break;
        case Outcome::stuck:
          pending_.erase(name);
          break;
        case Outcome::being_written:
          being_written_.insert(pending_.extract(name));
          break;
        case Outcome::no_space:
          return std::nullopt;
        case Outcome::output_failed:
          if (output_error_ == std::errc::operation_canceled) return kExitOk;
          warn("stopped: standard output failed (" + describe(output_error_) + "); " +
               std::to_string(pending_.size() + stuck_.size()) + " message(s) stay undelivered");
          return kExitError;
      }
    }
    return std::nullopt;
  }

  void set_stuck(const std::string& name, const std::string& reason) {
    report_once(name, "cannot read message " + name + " (" + reason +
                          "); later messages are delivered past it, and it is tried again at "
                          "every pulse");
    stuck_[name] = reason;
    write_stuck_note();
  }

  void write_stuck_note() {
    const auto note = stuck_note_path(paths_);
    try {
      if (stuck_.empty()) {
        std::filesystem::remove(note);
      } else {
        platform::replace_file(note, stuck_.begin()->first + ": " + stuck_.begin()->second + "\n");
      }
    } catch (const std::exception& error) {
      warn(std::string{"cannot update the note on stuck messages: "} + error.what());
    }
  }

  Outcome deliver(const std::string& name) {
    // A record that cannot be read holds the message back like one that cannot be read: it
    // may have been delivered, and it is said and tried again rather than given twice.
    try {
      if (delivered_.contains(name)) return Outcome::dropped;
    } catch (const std::filesystem::filesystem_error& error) {
      set_stuck(name, "cannot tell whether it was delivered: " + describe(error.code()));
      return Outcome::stuck;
    }
    platform::RegularFileReader reader(in_inbox(name));
    if (reader.error() == std::errc::no_such_file_or_directory) return Outcome::dropped;
    if (reader.error() == platform::FileError::not_regular) {
      report_once(name, "not a message (not a regular file), left alone in the inbox: " + name);
      return Outcome::dropped;
    }
    if (!reader) {
      set_stuck(name, describe(reader.error()));
      return Outcome::stuck;
    }
    // A file written in place is framed once its writer has closed it, never half-written.
    if (reader.being_written()) return Outcome::being_written;
    // First all of it, at the size the system gave: only a whole message is framed.
    const auto size = reader.size();
    const bool fits = size < kPiece;
    buffer_.resize(fits ? static_cast<std::size_t>(size) + 1 : kPiece);
    const auto whole = read_through(reader, size, fits);
    if (!whole.empty()) {
      set_stuck(name, whole);
      return Outcome::stuck;
    }
    // The marker is made before anything is printed: a record that cannot be written stops
    // the delivery with its own reason, and no message is printed again and again.
    try {
      if (!marker_ahead_) make_marker_ahead();
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::no_space_on_device) throw;
      if (!short_of_space_) {
        warn(std::string{"cannot record deliveries ("} + error.what() +
             "); delivering on once there is space again");
      }
      short_of_space_ = true;
      return Outcome::no_space;
    }
    short_of_space_ = false;
    const auto header = "MESSAGE " + name + " " + std::to_string(size) + "\n";
    if (fits) {
      std::string frame = header;
      frame.append(buffer_.data(), static_cast<std::size_t>(size));
      frame += '\n';
      if (!write(frame)) return Outcome::output_failed;
    } else {
      if (!write(header)) return Outcome::output_failed;
      stream_body(reader, name, size);
      if (!write("\n")) return Outcome::output_failed;
    }
    auto marker = std::move(marker_ahead_);
    marker->commit_as(delivered_.marker(name));
    remember_delivered(name, std::chrono::file_clock::now());
    return Outcome::delivered;
  }

  // The next delivery's marker is made ahead, between deliveries: making a file can wait on the
  // disk's journal for milliseconds, which must not stand between a message and its reader.
  // Its one fixed name means a listener that was killed leaves nothing behind. Throws
  // std::system_error.
  void make_marker_ahead() {
    marker_ahead_ =
        std::make_unique<platform::PendingFile>(paths_.record_ahead, paths_.record_ahead);
  }

  // Between deliveries; a failure is left for the delivery to meet and report.
  void prepare_next_marker() noexcept {
    if (marker_ahead_) return;
    try {
      make_marker_ahead();
    } catch (const std::exception&) {
    }
  }

  // Reads `reader` to its end; empty when it held exactly `size` bytes, the reason otherwise.
  // When `fits`, the bytes stay in buffer_.
  std::string read_through(platform::RegularFileReader& reader, std::uint64_t size, bool fits) {
    std::uint64_t total = 0;
    for (;;) {
      const std::size_t offset = fits ? static_cast<std::size_t>(total) : 0;
      const auto got = reader.read(std::span(buffer_).subspan(offset));
      if (!reader) return describe(reader.error());
      if (got == 0) break;
      total += got;
      if (total > size) break;
    }
    if (total != size) {
      return "it holds " + std::string{total > size ? "more" : "fewer"} + " bytes than the " +
             std::to_string(size) + " its size says";
    }
    return {};
  }

  // Writes a large message's body, read again piece by piece. Once the header is out, a read
  // that fails or finds other bytes leaves the output broken: there is no taking it back.
  void stream_body(platform::RegularFileReader& reader, const std::string& name,
                   std::uint64_t size) {
    std::uint64_t total = 0;
    if (reader.rewind()) {
      while (total < size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - total));
        const auto got = reader.read(std::span(buffer_).first(want));
        if (got == 0 || !write({buffer_.data(), got})) break;
        total += got;
      }
    }
    if (total != size && !output_error_) {
      throw std::runtime_error("message " + name + " changed while it was written out (" +
                               (reader ? std::string{"it got shorter"} : describe(reader.error())) +
                               "); the output is broken and it stays undelivered");
    }
  }

  bool write(std::string_view bytes) {
    if (output_error_) return false;
    output_error_ = out_.write(bytes);
    return !output_error_;
  }

  std::optional<int> pulse() {
    // Delivering goes on past a heartbeat that failed.
    if (const auto failure = registration_.heartbeat()) {
      warn("warning: heartbeat not recorded, listening on: " + *failure);
    }
    if (options_.psyche && !write("PULSE_TRIGGER\n")) {
      if (output_error_ == std::errc::operation_canceled) return kExitOk;
      warn("stopped: standard output failed (" + describe(output_error_) + "); " +
           std::to_string(pending_.size() + stuck_.size()) + " message(s) stay undelivered");
      return kExitError;
    }
    if (hooks_.on_pulse) {
      // A handoff child takes the fixed name over: it must find nothing of this one's there.
      marker_ahead_.reset();
      if (const auto code = hooks_.on_pulse()) return *code;
    }
    if (options_.once) return kExitOk;
    // Stuck messages are tried again, in their place.
    for (const auto& [name, reason] : stuck_) pending_.insert(name);
    sweep_history();
    return std::nullopt;
  }

  const ListenerPaths& paths_;
  Registration& registration_;
  const ListenOptions& options_;
  Output& out_;
  const ListenHooks& hooks_;
  DeliveredSet delivered_;
  InboxStamp stamp_;
  UndeliveredSummary summary_;
  std::unique_ptr<platform::DirectoryWatch> watch_;
  std::set<std::string> pending_;             // undelivered, in name order
  std::map<std::string, std::string> stuck_;  // unreadable, with the reason
  std::set<std::string> reported_;            // said once, left alone
  std::set<std::string> being_written_;       // still open for writing: not yet
  std::deque<std::pair<std::filesystem::file_time_type, std::string>> history_;
  std::set<std::string> in_history_;  // delivered and still in the inbox
  std::vector<char> buffer_;
  std::unique_ptr<platform::PendingFile> marker_ahead_;
  std::error_code output_error_;
  std::size_t archived_since_compaction_ = 0;
  bool short_of_space_ = false;
  bool said_unwatched_ = false;
  bool inbox_unreadable_ = false;  // at the last reading
  std::size_t said_in_pass_ = 0;
  std::size_t held_back_ = 0;
};

}  // namespace

std::error_code StreamOutput::write(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
  return out_ ? std::error_code{} : std::make_error_code(std::errc::io_error);
}

StandardOutput::StandardOutput(std::function<bool()> stop_requested)
    : stop_requested_(std::move(stop_requested)) {}

std::error_code StandardOutput::write(std::string_view bytes) {
  return platform::write_standard_output(bytes, stop_requested_);
}

std::filesystem::path stuck_note_path(const ListenerPaths& paths) { return paths.dir / "stuck"; }

int listen(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
           Output& out, const ListenHooks& hooks) {
  return DeliveryLoop(paths, registration, options, out, hooks).run();
}

}  // namespace vorn
