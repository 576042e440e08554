#pragma once
// Putting messages into an inbox, and setting earlier ones aside into the archive.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

/// A new message name: microseconds since the epoch (zero-padded, so names sort by time), this
/// process's id and a random part, ending in ".msg". Unique across processes.
std::string new_message_name(std::chrono::system_clock::time_point now);

/// Writes `text` atomically into `inbox` (created if missing) under a new message name and
/// returns that name. Throws std::system_error / filesystem_error on failure.
std::string post_message(const std::filesystem::path& inbox, std::string_view text);

/// Moves every message of `inbox` into `archive` (created if missing), keeping its name or,
/// when the archive already has one by that name, a free name beside it. Deletes nothing.
/// Returns how many were moved. Throws on failure; what was moved stays moved.
std::size_t archive_messages(const std::filesystem::path& inbox,
                             const std::filesystem::path& archive);

}  // namespace vorn
