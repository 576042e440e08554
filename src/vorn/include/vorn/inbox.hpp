#pragma once
// A listener's inbox: one file per message, named so that name order is arrival order.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/listener_directory.hpp"

namespace vorn {

/// The file name suffix of a message.
inline constexpr std::string_view kMessageSuffix = ".msg";

/// The start of a temporary file's name: a message or record still being written.
inline constexpr std::string_view kTemporaryPrefix = ".tmp-";

/// Whether a directory entry's name can be a message: it ends in ".msg", is not hidden
/// (temporary files start with '.'), and holds no space, line feed or other control character,
/// so that a frame's header line names it unambiguously.
bool is_message_name(std::string_view name) noexcept;

/// Whether a name is a temporary file's (see kTemporaryPrefix).
bool is_temporary_name(std::string_view name) noexcept;

/// The names in `inbox` that can be messages, sorted, as the exact text of each (see
/// platform::exact_name_text; a name without one is no message); none when it does not exist.
std::vector<std::string> message_names(const std::filesystem::path& inbox);

/// Gives the inbox of `directory` a fresh directory with the same entries: a directory that
/// once held a long history keeps the size it had at its largest (ext4 never shrinks one), and
/// every reading of it walks all of that. The inbox and an empty `aside` (the `compacting` path)
/// swap places in one step, so senders always find an inbox, and the old entries move across
/// (see finish_compaction). False, with nothing changed, where the system cannot swap
/// directories or the inbox is a link (a swap would move the link and leave the messages behind
/// it). Throws std::filesystem_error or std::system_error, leaving what did not move in `aside`
/// for finish_compaction, and DirectoryLost.
bool compact_inbox(const ListenerDirectory& directory);

/// Moves every entry of `aside`, the old inbox of a compaction that was cut short, into the
/// inbox of `directory`, never over another file, and removes `aside`. Nothing when there is no
/// `aside`. Throws std::filesystem_error (a name in both stays in `aside`) and DirectoryLost.
/// `after_listing` runs after each listing of `aside`, before its entries move: a test acts
/// there as a sender would.
void finish_compaction(const ListenerDirectory& directory,
                       const std::function<void()>& after_listing = {});

/// The record of which messages were delivered: one empty marker file per delivered message
/// in a directory of its own, under the message's name. A marker is put in place after the
/// message was written out, so a crash in between can repeat a message but never lose one.
/// The directory is never listed: each question is about one name.
class DeliveredSet {
 public:
  /// The record in `dir` (which need not exist yet).
  explicit DeliveredSet(std::filesystem::path dir);

  /// Whether a marker for `name` exists. Throws std::filesystem_error when that cannot be told
  /// (the record cannot be read).
  bool contains(const std::string& name) const;

  /// Where the marker for `name` goes.
  std::filesystem::path marker(const std::string& name) const;

  /// When `name` was delivered, by its marker's time; nothing when there is no marker or its
  /// time cannot be read. A marker dated after `now` (a clock that jumped) counts as delivered
  /// `now`, and is dated so through `directory`: a date ahead would hold up every message
  /// archived after it. Throws DirectoryLost.
  std::optional<std::filesystem::file_time_type> delivered_at(
      const std::string& name, std::filesystem::file_time_type now,
      const ListenerDirectory& directory) const;

  /// The message names of `inbox`, sorted, that are not recorded as delivered. Throws as
  /// contains() does.
  std::vector<std::string> undelivered(const std::filesystem::path& inbox) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace vorn
