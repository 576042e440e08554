#include "vorn/listener.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/directory_watch.hpp"
#include "platform/text.hpp"
#include "vorn/archiving.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/inbox.hpp"
#include "vorn/inbox_state.hpp"
#include "vorn/standard_error.hpp"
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
// One pass over the inbox says this many things about its entries, and then how many more.
constexpr std::size_t kReportsPerPass = 5;
// A message whose only news is that it was created waits this long for its creator to write and
// close it: the creator holds the new file only a moment after its name appears (Linux), and a
// file taken in that moment would be framed empty. A file linked in has no creator to wait for.
constexpr auto kCreatorGrace = 1s;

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

class DeliveryLoop {
 public:
  DeliveryLoop(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
               Output& out, const ListenHooks& hooks)
      : paths_(paths),
        directory_(registration.directory()),
        registration_(registration),
        options_(options),
        out_(out),
        hooks_(hooks),
        framer_(directory_, out),
        archiver_(
            directory_, options.compact_after,
            {[this](const std::string& key, const std::string& text) { report_once(key, text); },
             [this](const std::string& text) { warn(text); }}),
        delivered_(paths.delivered),
        stamp_(paths.inbox),
        summary_(directory_) {}

  int run() {
    int code = kExitOk;
    try {
      code = deliver_until_done();
    } catch (const DirectoryLost&) {
      // A write was refused: the id is another's now. The stop says so, as at any other step.
      static_cast<void>(stop_requested());
    }
    end_pass();
    return code;
  }

 private:
  int deliver_until_done() {
    start();
    auto next_pulse = Clock::now() + options_.pulse_interval;
    next_rescan_ = Clock::now() + kSafetyRescan;
    for (;;) {
      end_pass();
      if (stop_requested()) return kExitOk;
      // One look that could not read the inbox cannot have delivered what waits there.
      if ((options_.once || options_.drain) && inbox_unreadable_) return kExitError;
      // Files still open for writing are looked at again at every turn.
      state_.retry_being_written();
      bool delivered_any = false;
      if (const auto code = deliver_pending(delivered_any)) return *code;
      if (options_.drain || (options_.once && delivered_any)) return kExitOk;
      auto now = Clock::now();
      if (now >= next_pulse) {
        if (const auto code = pulse()) return *code;
        // From the pulse's end, and on to the notifications: a pulse slower than its interval
        // must not keep the loop from what arrived meanwhile.
        now = Clock::now();
        next_pulse = now + options_.pulse_interval;
      }
      if (stop_requested()) return kExitOk;
      framer_.prepare_record();
      summary_.refresh();
      wait(std::min<Clock::duration>(next_pulse - now, kStopCheck));
    }
  }

  void start() {
    directory_.create_directories(paths_.inbox);
    directory_.create_directories(paths_.delivered);
    framer_.clear_dead_records();
    archiver_.finish_cut_short();
    // Watching starts before the first reading, so nothing arriving in between is missed.
    watch_inbox();
    // Where a summary that still holds says nothing waits, a busy day's history is read at the
    // first safety rescan instead: it only feeds the archive, whose unit is hours.
    if (!watch_ || !summary_.nothing_waits()) rescan();
    sweep_history();
  }

  // Waits at most `until` for changes to the inbox, and takes in what they were. A listener
  // that lost its directory meanwhile makes no inbox again there.
  void wait(Clock::duration until) {
    if (!watch_) {
      std::this_thread::sleep_for(std::min<Clock::duration>(until, kPollTick));
      if (!stop_requested() && stamp_.should_scan(Clock::now())) rescan();
      return;
    }
    const auto changes = watch_->wait(std::chrono::ceil<std::chrono::milliseconds>(until));
    if (stop_requested()) return;
    for (const auto& name : changes.names) {
      just_created_.erase(name);
      noticed(name);
    }
    for (const auto& name : changes.created) {
      if (state_.sort(name) == EntryKind::new_message) just_created_.emplace(name, Clock::now());
      noticed(name);
    }
    if (changes.gone) follow_new_inbox();
    const auto now = Clock::now();
    if (changes.overflow || now >= next_rescan_) {
      rescan();
      next_rescan_ = now + kSafetyRescan;
    }
  }

  bool stop_requested() const { return hooks_.stop_requested && hooks_.stop_requested(); }

  void warn(const std::string& text) const {
    if (hooks_.warn) {
      hooks_.warn(text);
    } else {
      say("vorn: " + text + "\n");
    }
  }

  void watch_inbox() {
    std::error_code why;
    watch_ = platform::DirectoryWatch::open(paths_.inbox, why);
    if (!watch_ && !said_unwatched_) {
      said_unwatched_ = true;
      warn("no change notifications for the inbox (" + why.message() +
           "); looking at it every 10 ms instead");
    }
  }

  // The inbox was removed, moved away or replaced under the listener: what the old directory
  // held is out of reach, and senders put their messages into the one under its name now.
  void follow_new_inbox() {
    warn("the inbox was removed or replaced; delivering from the one at " +
         platform::path_to_utf8(paths_.inbox) + " now");
    if (state_.forget_inbox()) write_stuck_note();
    just_created_.clear();
    watch_.reset();
    std::error_code error;
    directory_.create_directories(paths_.inbox, error);
    watch_inbox();
    rescan();
  }

  // Says something about one inbox entry, once in this listener's life; in one pass over the
  // inbox the first few only, so that a flood of them cannot fill standard error.
  void report_once(const std::string& name, const std::string& text) {
    if (!state_.first_report(name)) return;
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

  void say_not_a_message(const std::string& name) {
    report_once(name, "not a message, left alone in the inbox: " + name);
  }

  // A name the system said appeared or was written.
  void noticed(const std::string& name) {
    switch (state_.sort(name)) {
      case EntryKind::not_a_message:
        say_not_a_message(name);
        break;
      case EntryKind::new_message:
        // The delivery asks whether it was delivered: once is enough.
        state_.add_pending(name);
        break;
      case EntryKind::temporary:
      case EntryKind::known:
        break;
    }
  }

  // Reads the whole inbox: the start, and the safety net when notifications may have been lost
  // or cannot be had. Clears temporary files that no sender can still own, there and beside the
  // listener's record (left by a listener killed while it wrote the record).
  void rescan() {
    archiver_.clear_abandoned_in(paths_.dir);
    std::error_code error;
    std::filesystem::directory_iterator entries(paths_.inbox, error);
    inbox_unreadable_ = static_cast<bool>(error);
    if (error) {
      report_once("", "cannot read the inbox: " + error.message());
      return;
    }
    const auto now = std::chrono::file_clock::now();
    std::vector<std::pair<InboxState::Time, std::string>> found_delivered;
    std::size_t read = 0;
    for (const auto& entry : entries) {
      if (++read % kStopCheckBatch == 0 && stop_requested()) return;
      const auto exact = platform::exact_name_text(entry.path().filename());
      auto name = exact ? *exact : platform::path_to_utf8(entry.path().filename());
      switch (state_.sort(name, exact.has_value())) {
        case EntryKind::temporary:
          archiver_.clear_if_abandoned(entry.path(), now);
          break;
        case EntryKind::not_a_message:
          say_not_a_message(name);
          break;
        case EntryKind::new_message:
          if (const auto when = delivered_.delivered_at(name, now, directory_)) {
            found_delivered.emplace_back(*when, std::move(name));
          } else {
            state_.add_pending(std::move(name));
          }
          break;
        case EntryKind::known:
          break;
      }
    }
    state_.add_delivered(std::move(found_delivered));
  }

  void sweep_history() {
    const auto cutoff = std::chrono::file_clock::now() - options_.retention;
    if (!archiver_.sweep(state_, cutoff, [this] { return stop_requested(); })) return;
    // New messages now arrive in the fresh directory: watch that one, then read it.
    if (watch_) watch_inbox();
    rescan();
  }

  // Delivers what is pending, then puts the records of all it delivered on disk at once: the
  // messages that waited together cost one flush (a group commit). A crash before the flush
  // delivers them again at the next start, as a crash between a frame and its record does.
  std::optional<int> deliver_pending(bool& delivered_any) {
    const auto code = deliver_each(delivered_any);
    framer_.flush_records();
    return code;
  }

  // Delivers what is pending, in name order, until a stop: a listener that lost its id must
  // not deliver beside the one that took it. An exit code when the loop must end.
  std::optional<int> deliver_each(bool& delivered_any) {
    while (!stop_requested()) {
      const auto name = state_.next_to_deliver();
      if (!name) break;
      if (awaits_its_creator(*name)) {
        state_.being_written(*name);
        continue;
      }
      const auto outcome = framer_.deliver(*name);
      switch (outcome.kind) {
        case FrameOutcome::Kind::delivered:
          short_of_space_ = false;
          delivered_any = true;
          if (state_.delivered(*name, std::chrono::file_clock::now())) write_stuck_note();
          break;
        case FrameOutcome::Kind::not_regular:
          report_once(*name,
                      "not a message (not a regular file), left alone in the inbox: " + *name);
          [[fallthrough]];
        case FrameOutcome::Kind::dropped:
          if (state_.dropped(*name)) write_stuck_note();
          break;
        case FrameOutcome::Kind::stuck:
          report_once(*name, "cannot read message " + *name + " (" + outcome.reason +
                                 "); later messages are delivered past it, and it is tried "
                                 "again at every pulse");
          state_.stuck(*name, outcome.reason);
          write_stuck_note();
          break;
        case FrameOutcome::Kind::being_written:
          state_.being_written(*name);
          break;
        case FrameOutcome::Kind::no_space:
          if (!short_of_space_) {
            warn("cannot record deliveries (" + outcome.reason +
                 "); delivering on once there is space again");
          }
          short_of_space_ = true;
          return std::nullopt;
        case FrameOutcome::Kind::output_failed:
          if (outcome.cut && outcome.error == std::errc::operation_canceled) {
            warn("stopped in the middle of message " + *name +
                 ": its reader holds part of it, and it stays undelivered");
          }
          return stop_for_output(outcome.error);
      }
    }
    return std::nullopt;
  }

  // Whether `name` was created a moment ago and its creator may not hold it open yet.
  bool awaits_its_creator(const std::string& name) {
    const auto created = just_created_.find(name);
    if (created == just_created_.end()) return false;
    if (Clock::now() - created->second < kCreatorGrace) return true;
    just_created_.erase(created);
    return false;
  }

  // The output failed: the loop ends, saying why and what stays undelivered, unless a stop
  // ended a write that waited for the reader.
  int stop_for_output(const std::error_code& error) const {
    if (error == std::errc::operation_canceled) return kExitOk;
    warn("stopped: standard output failed (" + error.message() + "); " +
         std::to_string(state_.undelivered()) + " message(s) stay undelivered");
    return kExitError;
  }

  void write_stuck_note() {
    const auto note = stuck_note_path(paths_);
    const auto& stuck = state_.stuck_messages();
    try {
      if (stuck.empty()) {
        directory_.remove(note);
      } else {
        directory_.replace_file(note, stuck.begin()->first + ": " + stuck.begin()->second + "\n");
      }
    } catch (const DirectoryLost&) {
      throw;
    } catch (const std::exception& error) {
      warn(std::string{"cannot update the note on stuck messages: "} + error.what());
    }
  }

  std::optional<int> pulse() {
    // A listener that lost its id takes no handoff and archives nothing: the loop stops.
    if (stop_requested()) return std::nullopt;
    // Delivering goes on past a heartbeat that failed.
    if (const auto failure = registration_.heartbeat()) {
      warn("warning: heartbeat not recorded, listening on: " + *failure);
    }
    if (options_.psyche) {
      if (const auto error = out_.write("PULSE_TRIGGER\n")) return stop_for_output(error);
    }
    if (hooks_.on_pulse) {
      // Should this one be killed while the child delivers, it leaves no record behind.
      framer_.drop_prepared_record();
      if (const auto code = hooks_.on_pulse()) return *code;
    }
    if (options_.once) return kExitOk;
    // Stuck messages are tried again, in their place.
    state_.retry_stuck();
    sweep_history();
    return std::nullopt;
  }

  const ListenerPaths& paths_;
  const ListenerDirectory& directory_;
  Registration& registration_;
  const ListenOptions& options_;
  Output& out_;
  const ListenHooks& hooks_;
  InboxState state_;
  Framer framer_;
  Archiver archiver_;
  DeliveredSet delivered_;
  InboxStamp stamp_;
  UndeliveredSummary summary_;
  std::unique_ptr<platform::DirectoryWatch> watch_;
  // Messages whose last news was their creation, and when it came (see kCreatorGrace).
  std::map<std::string, Clock::time_point> just_created_;
  Clock::time_point next_rescan_{};
  bool short_of_space_ = false;
  bool said_unwatched_ = false;
  bool inbox_unreadable_ = false;  // at the last reading
  std::size_t said_in_pass_ = 0;
  std::size_t held_back_ = 0;
};

}  // namespace

std::filesystem::path stuck_note_path(const ListenerPaths& paths) { return paths.dir / "stuck"; }

int listen(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
           Output& out, const ListenHooks& hooks) {
  return DeliveryLoop(paths, registration, options, out, hooks).run();
}

}  // namespace vorn
