#pragma once
// The listener record (info.json): who listens for an id, since when, and in what state.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

/// The record's "state" while the listener runs, and after it stopped.
inline constexpr const char* kStateListening = "listener";
inline constexpr const char* kStateStopped = "stopped";

/// One listener record. On disk a one-line JSON object with the keys vorn_id, started, mode,
/// pid, session_id, state and, once the listener has pulsed, heartbeat, in this order.
struct ListenerRecord {
  std::string vorn_id;
  std::string started;  ///< UTC time, "2026-04-19T00:00:00Z"
  std::string mode = "listen";
  std::uint32_t pid = 0;
  std::string session_id;
  std::string state = kStateListening;
  std::string heartbeat;  ///< UTC time of the last pulse; empty before the first

  /// The record's JSON text.
  std::string to_json() const;

  /// Parses a record; nothing unless the text is a JSON object whose "pid" is an unsigned
  /// 32-bit number and whose "vorn_id" is a string. Other keys are optional; missing or
  /// mistyped ones are left empty. Never throws.
  static std::optional<ListenerRecord> parse(std::string_view text);
};

/// The largest record read_record reads: a record is a few hundred bytes, and a file far past
/// that is none, whoever put it there.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;

/// Reads and parses the record at `path`; nothing when it is missing, unreadable or malformed.
/// Throws std::system_error ("read {path}") for a file of more than kMaxRecordBytes, which it
/// reads no further.
std::optional<ListenerRecord> read_record(const std::filesystem::path& path);

}  // namespace vorn
