#pragma once
// What a running listener knows about its inbox, as plain logic: which messages wait, which are
// stuck, which were delivered and wait for the archive, and which entries were reported once and
// are left alone. It touches no file and reads no clock: the loop tells it what happened and
// asks it what comes next.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

/// A long history is read and moved in batches of this many entries, with a check for a stop
/// between batches.
inline constexpr std::size_t kStopCheckBatch = 256;

/// What an inbox entry is to the listener, by its name alone.
enum class EntryKind {
  temporary,      ///< a file a sender still writes (see kTemporaryPrefix)
  known,          ///< waiting, stuck, delivered or reported already: nothing new
  not_a_message,  ///< reported once and left alone
  new_message,    ///< a message not seen before: its delivery record says whether it waits
};

class InboxState {
 public:
  using Time = std::filesystem::file_time_type;

  /// What the entry `name` is. `exact` says whether the name has exact text (see
  /// platform::exact_name_text): a name without it is no message.
  EntryKind sort(const std::string& name, bool exact = true) const;

  /// `name` waits for delivery.
  void add_pending(std::string name);

  /// Messages that one reading of the inbox found delivered, with their delivery times: they join
  /// the history, oldest first.
  void add_delivered(std::vector<std::pair<Time, std::string>> found);

  /// The message to deliver next: the first waiting one in name order.
  std::optional<std::string> next_to_deliver() const;

  /// The message next_to_deliver gave went out at `when`: it joins the history. True when it
  /// had been stuck (the stuck messages changed).
  bool delivered(const std::string& name, Time when);

  /// The message next_to_deliver gave is gone, was delivered before, or is no message: it is
  /// forgotten. True when it had been stuck.
  bool dropped(const std::string& name);

  /// The message next_to_deliver gave cannot be read, for `reason`: it waits no more until
  /// retry_stuck().
  void stuck(const std::string& name, std::string reason);

  /// The message next_to_deliver gave is still open for writing: it waits again after
  /// retry_being_written().
  void being_written(const std::string& name);

  /// A turn of the loop begins: what was still being written waits again.
  void retry_being_written();

  /// A pulse: stuck messages wait again, in their place.
  void retry_stuck();

  /// The inbox directory was replaced: what the old one held is forgotten, except what was
  /// reported and what was still being written. True when messages had been stuck.
  bool forget_inbox();

  /// Whether the oldest delivered message still in the inbox was delivered before `cutoff`.
  bool archive_due(Time cutoff) const;

  /// That message, taken out of the history, when archive_due(cutoff).
  std::optional<std::string> take_due(Time cutoff);

  /// True the first time only: whatever is said about `key` (an entry's name) is said once.
  /// An entry reported is known from then on.
  bool first_report(const std::string& key);

  /// The stuck messages, in name order, with their reasons.
  const std::map<std::string, std::string>& stuck_messages() const { return stuck_; }

  /// Messages that wait or are stuck.
  std::size_t undelivered() const { return pending_.size() + stuck_.size(); }

  /// Messages the inbox holds as far as the state knows: waiting, stuck and delivered.
  std::size_t in_inbox() const { return undelivered() + history_.size(); }

 private:
  bool known(const std::string& name) const;

  std::set<std::string> pending_;                     // waiting, in name order
  std::map<std::string, std::string> stuck_;          // cannot be read now, with the reason
  std::set<std::string> reported_;                    // reported once, left alone
  std::set<std::string> being_written_;               // still open for writing: not yet
  std::deque<std::pair<Time, std::string>> history_;  // delivered, oldest first
  std::set<std::string> in_history_;                  // the names of history_
};

}  // namespace vorn
