#pragma once
// How many messages wait for a listener, read from a summary its listener keeps where that
// still holds: counting reads every name in the inbox and asks the delivery record about each,
// which takes long in an inbox that holds a busy day's history.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "vorn/layout.hpp"
#include "vorn/listener_directory.hpp"

namespace vorn {

/// The file beside the listener record that holds the summary: a version line, then
/// "{count} {inbox stamp} {delivery record stamp}\n", the stamps being the two directories'
/// modification times when the count was taken.
std::filesystem::path undelivered_summary_path(const ListenerPaths& paths);

/// The message names in the listener's inbox, and in the old directory of a compaction cut
/// short, that have no delivery record. Taken from the summary while neither directory changed
/// since it was written and there is no old directory; counted otherwise. Throws
/// std::filesystem_error when a directory cannot be read.
std::size_t count_undelivered(const ListenerPaths& paths);

/// Keeps the summary current for a running listener. A directory's modification time is
/// coarse (a change in the same tick as the count would not change it), so a summary is
/// written only once both directories were still for a while before the count began: any later
/// change then gives them another time. It writes through `directory`, which must outlive it.
class UndeliveredSummary {
 public:
  explicit UndeliveredSummary(const ListenerDirectory& directory);

  /// Whether the summary still holds and says that nothing waits: then a starting listener
  /// has nothing to deliver, and its history can wait for a later reading of the inbox.
  bool nothing_waits() noexcept;

  /// Counts and writes the summary again when the directories changed since the last one and
  /// have been still since; looks at most once a second. A failure (a listener that lost its id
  /// included) only leaves the summary stale, which count_undelivered notices.
  void refresh() noexcept;

 private:
  struct Stamps {
    std::filesystem::file_time_type inbox;
    std::filesystem::file_time_type delivered;
    bool operator==(const Stamps&) const = default;
  };

  // A summary that still holds: its count, and the times it was taken at.
  struct Held {
    std::size_t count;
    Stamps stamps;
  };

  const ListenerDirectory& directory_;
  const ListenerPaths& paths_;
  std::optional<Stamps> written_;
  std::chrono::steady_clock::time_point next_look_{};

  friend std::size_t count_undelivered(const ListenerPaths& paths);
  static std::optional<Stamps> stamps(const ListenerPaths& paths);
  static std::optional<Held> held(const ListenerPaths& paths);
};

}  // namespace vorn
