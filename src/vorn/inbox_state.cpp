/*
 * Tracks in memory how far each inbox entry has come. sort only classifies a name; add_pending
 * queues it, next_to_deliver offers it, and the call reporting the outcome takes it out of
 * pending_. Delivered names also join a history that take_due empties from the front.
 */
#include "vorn/inbox_state.hpp"

#include <algorithm>

#include "vorn/inbox.hpp"

namespace vorn {

EntryKind InboxState::sort(const std::string& name, bool exact) const {
  if (is_temporary_name(name)) return EntryKind::temporary;
  if (known(name)) return EntryKind::known;
  if (!exact || !is_message_name(name)) return EntryKind::not_a_message;
  return EntryKind::new_message;
}

void InboxState::add_pending(std::string name) { pending_.insert(std::move(name)); }

void InboxState::add_delivered(std::vector<std::pair<Time, std::string>> found) {
  // archive_due looks only at the front, so the oldest must come first: times 30, 10, 20 enter as
  // 10, 20, 30, and a cutoff of 20 releases just the 10.
  std::sort(found.begin(), found.end());
  for (auto& [when, name] : found) {
    in_history_.insert(name);
    history_.emplace_back(when, std::move(name));
  }
}

std::optional<std::string> InboxState::next_to_deliver() const {
  if (pending_.empty()) return std::nullopt;
  return *pending_.begin();
}

bool InboxState::delivered(const std::string& name, Time when) {
  in_history_.insert(name);
  history_.emplace_back(when, name);
  return dropped(name);
}

bool InboxState::dropped(const std::string& name) {
  pending_.erase(name);
  // True when the name had been stuck before.
  return stuck_.erase(name) > 0;
}

void InboxState::stuck(const std::string& name, std::string reason) {
  stuck_[name] = std::move(reason);
  pending_.erase(name);
}

void InboxState::being_written(const std::string& name) {
  being_written_.insert(pending_.extract(name));
}

void InboxState::retry_being_written() {
  pending_.insert(being_written_.begin(), being_written_.end());
  being_written_.clear();
}

void InboxState::retry_stuck() {
  // Names stay in stuck_ while pending again, so a later success can still be told from a
  // first-time delivery.
  for (const auto& [name, reason] : stuck_) pending_.insert(name);
}

// reported_ is kept, so an entry already reported is not reported again.
bool InboxState::forget_inbox() {
  pending_.clear();
  history_.clear();
  in_history_.clear();
  const bool had_stuck = !stuck_.empty();
  stuck_.clear();
  return had_stuck;
}

bool InboxState::archive_due(Time cutoff) const {
  return !history_.empty() && history_.front().first < cutoff;
}

std::optional<std::string> InboxState::take_due(Time cutoff) {
  if (!archive_due(cutoff)) return std::nullopt;
  auto name = std::move(history_.front().second);
  history_.pop_front();
  in_history_.erase(name);
  return name;
}

bool InboxState::first_report(const std::string& key) { return reported_.insert(key).second; }

bool InboxState::known(const std::string& name) const {
  return pending_.count(name) || stuck_.count(name) || in_history_.count(name) ||
         reported_.count(name);
}

}  // namespace vorn
