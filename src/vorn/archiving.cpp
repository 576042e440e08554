#include "vorn/archiving.hpp"

#include <chrono>
#include <exception>
#include <system_error>

#include "platform/text.hpp"
#include "vorn/inbox.hpp"
#include "vorn/post.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// A temporary file this old that no sender holds any more (killed mid-write) would otherwise
// take up space for ever; a sender whose input paused that long still holds its own.
constexpr auto kAbandonedTemporary = 1h;
// A compaction moves what is left in the inbox while senders wait for it: never more than this.
constexpr std::size_t kCompactAtMost = 10'000;

}  // namespace

Archiver::Archiver(const ListenerDirectory& directory, std::size_t compact_after,
                   ArchiverVoice voice)
    : directory_(directory),
      paths_(directory.paths()),
      compact_after_(compact_after),
      voice_(std::move(voice)),
      delivered_(paths_.delivered) {}

void Archiver::finish_cut_short() const {
  try {
    finish_compaction(directory_);
  } catch (const DirectoryLost&) {
    throw;
  } catch (const std::exception& error) {
    voice_.warn(
        std::string{"cannot move all of an earlier inbox back, some messages wait there: "} +
        error.what());
  }
}

// Takes only from the front of the history: the work is what moves.
bool Archiver::sweep(InboxState& state, std::filesystem::file_time_type cutoff,
                     const std::function<bool()>& stop_requested) {
  if (!state.archive_due(cutoff)) return false;
  std::error_code error;
  directory_.create_directories(paths_.archive, error);
  if (error) {
    // Said once; every later pulse tries again.
    voice_.report_once(
        platform::path_to_utf8(paths_.archive),
        "cannot make the archive, delivered messages stay in the inbox: " + error.message());
    return false;
  }
  std::size_t moved = 0;
  // Asked before the first move too: a stop waits for no batch.
  while (state.archive_due(cutoff)) {
    if (moved++ % kStopCheckBatch == 0 && stop_requested()) return false;
    archive(*state.take_due(cutoff));
  }
  return !stop_requested() && compact_if_worthwhile(state);
}

void Archiver::archive(const std::string& name) {
  try {
    if (!archive_message(directory_, name)) return;
  } catch (const DirectoryLost&) {
    throw;
  } catch (const std::exception& error) {
    voice_.report_once(name, "cannot move " + name + " into the archive: " + error.what());
    return;
  }
  // The archive now says it was delivered; the marker would only take up an inode.
  std::error_code error;
  directory_.remove(delivered_.marker(name), error);
  ++archived_since_compaction_;
}

// Once a long history has moved out, the inbox's directory is still as large as it was at its
// largest; a fresh one makes start-up, `list` and the safety rescan read only what is left.
// Worth it only after a large move that left little behind (a burst drained, an old history
// archived at last), not in a steady stream, where the directory fills again.
bool Archiver::compact_if_worthwhile(const InboxState& state) {
  if (archived_since_compaction_ < compact_after_ || state.in_inbox() > kCompactAtMost) {
    return false;
  }
  archived_since_compaction_ = 0;
  try {
    return compact_inbox(directory_);
  } catch (const DirectoryLost&) {
    throw;
  } catch (const std::exception& error) {
    voice_.warn(std::string{"cannot compact the inbox, it is read again as it is: "} +
                error.what());
    return true;
  }
}

void Archiver::clear_abandoned_in(const std::filesystem::path& dir) const {
  std::error_code error;
  const auto now = std::chrono::file_clock::now();
  for (std::filesystem::directory_iterator entries(dir, error), end; !error && entries != end;
       entries.increment(error)) {
    if (is_temporary_name(platform::path_to_utf8(entries->path().filename()))) {
      clear_if_abandoned(entries->path(), now);
    }
  }
}

void Archiver::clear_if_abandoned(const std::filesystem::path& file,
                                  std::filesystem::file_time_type now) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return;
  const auto written = std::filesystem::last_write_time(file, error);
  if (error || now - written < kAbandonedTemporary) return;
  if (directory_.remove_unless_held(file, error)) {
    voice_.warn("removed an abandoned temporary file: " + platform::path_to_utf8(file));
  }
}

}  // namespace vorn
