/*
 * Keeps the number of undelivered messages in a small file, so that asking for it need not compare
 * the inbox with the delivered record each time. The count is stored with the modification times
 * of both and believed only while neither has changed. Readers count for themselves whenever the
 * file is missing, malformed or outdated.
 */
#include "vorn/undelivered_count.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "vorn/inbox.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVersionLine = "vorn undelivered 1\n";
// Longer than any file system's tick for modification times, and than the time one count takes
// to begin after the look that decided it.
constexpr auto kStill = 1s;
constexpr auto kLookEvery = 1s;

std::string stamp_text(std::filesystem::file_time_type stamp) {
  return std::to_string(stamp.time_since_epoch().count());
}

// Reads one number and the space or line feed after it; false when there is none.
template <typename Number>
bool read_number(std::string_view& text, Number& number, char after) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end is checked before the byte there is read. With a space as `after`, "3 17" gives 3 and
  // leaves "17".
  if (error != std::errc{} || end == text.data() + text.size() || *end != after) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return true;
}

}  // namespace

std::filesystem::path undelivered_summary_path(const ListenerPaths& paths) {
  return paths.dir / "undelivered";
}

std::optional<UndeliveredSummary::Stamps> UndeliveredSummary::stamps(const ListenerPaths& paths) {
  std::error_code error;
  // An old directory of a compaction cut short is counted each time: it is rare and small.
  // A failed look is no "not there".
  if (std::filesystem::symlink_status(paths.compacting, error).type() !=
      std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  // If either time can't be read, as with no delivered record yet, no summary is written or
  // believed.
  Stamps stamps{std::filesystem::last_write_time(paths.inbox, error), {}};
  if (error) return std::nullopt;
  stamps.delivered = std::filesystem::last_write_time(paths.delivered, error);
  if (error) return std::nullopt;
  return stamps;
}

std::optional<UndeliveredSummary::Held> UndeliveredSummary::held(const ListenerPaths& paths) {
  const auto summary = platform::read_file(undelivered_summary_path(paths), 256);
  const auto now = stamps(paths);
  std::string_view text = summary.bytes;
  if (!summary || !now || !text.starts_with(kVersionLine)) return std::nullopt;
  text.remove_prefix(kVersionLine.size());
  std::size_t count = 0;
  std::filesystem::file_time_type::rep inbox = 0;
  std::filesystem::file_time_type::rep delivered = 0;
  // After the version line, "3 1000 2000" gives 3 only while the inbox's time counts 1000 and the
  // record's 2000; with the inbox at 1001 it gives nothing.
  if (read_number(text, count, ' ') && read_number(text, inbox, ' ') &&
      read_number(text, delivered, '\n') && text.empty() &&
      now->inbox.time_since_epoch().count() == inbox &&
      now->delivered.time_since_epoch().count() == delivered) {
    return Held{count, *now};
  }
  return std::nullopt;
}

std::size_t count_undelivered(const ListenerPaths& paths) {
  if (const auto summary = UndeliveredSummary::held(paths)) return summary->count;
  const DeliveredSet record(paths.delivered);
  return record.undelivered(paths.inbox).size() + record.undelivered(paths.compacting).size();
}

UndeliveredSummary::UndeliveredSummary(const ListenerDirectory& directory)
    : directory_(directory), paths_(directory.paths()) {}

// False also means unknown: no valid summary, or a failed look. A valid one sets written_, so
// refresh does not count the same state again.
bool UndeliveredSummary::nothing_waits() noexcept {
  try {
    const auto summary = held(paths_);
    if (!summary) return false;
    written_ = summary->stamps;
    return summary->count == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void UndeliveredSummary::refresh() noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_look_) return;
  next_look_ = now + kLookEvery;
  try {
    const auto began = std::filesystem::file_time_type::clock::now();
    const auto before = stamps(paths_);
    // A second change within one clock tick would leave the time as it was, and a wrong count
    // would be believed. With the newest change at 10.0 s, a look at 10.4 s writes nothing and one
    // at 11.0 s counts.
    if (!before || before == written_ ||
        began - std::max(before->inbox, before->delivered) < kStill) {
      return;
    }
    // The inbox alone is enough: stamps gives nothing while a compacting directory exists.
    const auto count = DeliveredSet(paths_.delivered).undelivered(paths_.inbox).size();
    // Something changed during the count; written_ stays as it was, so a later look tries again.
    if (stamps(paths_) != before) return;
    directory_.replace_file(undelivered_summary_path(paths_),
                            std::string{kVersionLine} + std::to_string(count) + " " +
                                stamp_text(before->inbox) + " " + stamp_text(before->delivered) +
                                "\n");
    written_ = before;
  } catch (const std::exception&) {
    // Left stale: count_undelivered counts for itself.
  }
}

}  // namespace vorn
