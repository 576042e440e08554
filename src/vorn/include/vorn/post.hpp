#pragma once
// Putting messages into an inbox, and setting earlier ones aside into the archive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/listener_directory.hpp"
#include "vorn/message_name.hpp"

namespace vorn {

/// The largest message `send` takes unless VORN_MAX_MESSAGE_BYTES says otherwise: 64 MiB, so
/// that a careless pipe cannot fill the disk through one message.
inline constexpr std::uint64_t kDefaultMaxMessageBytes = std::uint64_t{64} << 20;

/// How long a sender waits for its temporary file when a listener compacting the inbox has
/// swapped the directory and is moving the entries across.
inline constexpr std::chrono::milliseconds kWaitForCompaction{2000};

/// A message over the size limit; what() says the limit and how to raise it.
class MessageTooLarge : public std::runtime_error {
 public:
  explicit MessageTooLarge(std::uint64_t max_bytes);
};

/// Gives the next bytes of a message into the buffer it is handed and returns how many; 0 at
/// the end. Throws on a read failure.
using MessageSource = std::function<std::size_t(std::span<char> buffer)>;

/// Writes the message that `source` gives into `inbox` (created if missing) under a new message
/// name that records `sender` (a valid vorn id, or empty for none) and the time, a buffer at a
/// time, and returns that name once the message is whole and on disk.
/// Throws MessageTooLarge as soon as it holds more than `max_bytes`, std::system_error /
/// filesystem_error on a failure, or what `source` throws; either way nothing is left behind.
std::string post_message(const std::filesystem::path& inbox, const MessageSource& source,
                         std::uint64_t max_bytes, std::string_view sender = {});

/// post_message for a message held in memory, with no size limit.
std::string post_message(const std::filesystem::path& inbox, std::string_view text,
                         std::string_view sender = {});

/// Moves the message `name` (a message name, see is_message_name) from the inbox of
/// `directory` into its archive under its name or, where the archive holds one by that name,
/// beside it as "{stem}-1.msg", "-2", ... (the stem cut short where the name would pass 255
/// bytes); never over a file, even one made at the same moment. The name it got; nothing when
/// the message is no longer in the inbox. Throws std::system_error when it cannot be moved,
/// DirectoryLost. The one way a message goes into the archive: --setup's and the retention's.
std::optional<std::string> archive_message(const ListenerDirectory& directory,
                                           const std::string& name);

/// Moves the messages `names` of the inbox of `directory` into its archive (created if
/// missing), each as archive_message moves it; a name no longer in the inbox is skipped.
/// Deletes nothing. Asks `stop` between batches of moves, and once it says so leaves the rest
/// in the inbox. Returns how many were moved. Throws on failure; what was moved stays moved.
std::size_t archive_messages(const ListenerDirectory& directory,
                             const std::vector<std::string>& names,
                             const std::function<bool()>& stop = {});

}  // namespace vorn
