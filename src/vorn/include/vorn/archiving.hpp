#pragma once
// What leaves a running listener's inbox: delivered messages past the retention move into the
// archive, a directory grown large is replaced by a fresh one, and temporary files abandoned by
// a sender are removed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "vorn/inbox.hpp"
#include "vorn/inbox_state.hpp"
#include "vorn/listener_directory.hpp"

namespace vorn {

/// How the archiver speaks: `report_once` says something about one entry (keyed by its name)
/// once, `warn` says what it is given.
struct ArchiverVoice {
  std::function<void(const std::string& key, const std::string& text)> report_once;
  std::function<void(const std::string& text)> warn;
};

/// Every move and removal goes through the listener's directory: each throws DirectoryLost,
/// never said as a failure, once the listener lost its id.
class Archiver {
 public:
  /// `compact_after`: how many messages move into the archive before the inbox gets a fresh
  /// directory, when few are left in it (see compact_inbox). `directory` must outlive it.
  Archiver(const ListenerDirectory& directory, std::size_t compact_after, ArchiverVoice voice);

  /// Moves into the inbox what a listener killed while it compacted the inbox left in the old
  /// directory; says so when that fails.
  void finish_cut_short() const;

  /// Moves the delivered messages that `state` holds from before `cutoff` into the archive,
  /// oldest first and never over a file there (see archive_message), asking `stop_requested`
  /// between batches. After a large move that left little in the inbox, gives the inbox a fresh
  /// directory. True when it tried that: the inbox must then be watched and read again.
  bool sweep(InboxState& state, std::filesystem::file_time_type cutoff,
             const std::function<bool()>& stop_requested);

  /// Removes the temporary files in `dir` that clear_if_abandoned would.
  void clear_abandoned_in(const std::filesystem::path& dir) const;

  /// Removes `file`, a temporary file, when it is older than an hour at `now` and no sender
  /// holds it any more (a sender killed mid-write); says so when it did.
  void clear_if_abandoned(const std::filesystem::path& file,
                          std::filesystem::file_time_type now) const;

 private:
  void archive(const std::string& name);
  bool compact_if_worthwhile(const InboxState& state);

  const ListenerDirectory& directory_;
  const ListenerPaths& paths_;
  std::size_t compact_after_;
  ArchiverVoice voice_;
  DeliveredSet delivered_;
  std::size_t archived_since_compaction_ = 0;
};

}  // namespace vorn
