#pragma once
// What the messenger takes from its environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

/// The environment switches, each on when its variable is exactly "1".
inline constexpr const char* kLoopGuard = "ZEMBRA_TRAMPOLINE_GUARD";
inline constexpr const char* kHandoffChild = "VORN_HANDOFF_CHILD";
inline constexpr const char* kUnderWrapper = "VORN_UNDER_WRAPPER";
/// The largest message send takes, in bytes.
inline constexpr const char* kMaxMessageBytes = "VORN_MAX_MESSAGE_BYTES";
/// How many hours a delivered message stays in the inbox before it moves into the archive.
inline constexpr const char* kRetentionHours = "VORN_RETENTION_HOURS";

/// The environment as the messenger reads it once at start-up.
struct Environment {
  /// The user's home: HOME (on Windows USERPROFILE, falling back to HOME); absent when unset,
  /// empty or not an absolute path.
  std::optional<std::filesystem::path> home;
  /// ZEMBRA_HOME, or ".zembra" under the home; absent when neither can be had.
  std::optional<std::filesystem::path> plugin_home;
  /// Why there is no plugin home when a variable was set but is not an absolute path (a path
  /// relative to wherever the messenger happens to start, such as '~/.zembra', would scatter
  /// listeners over the file system); empty otherwise.
  std::string plugin_home_problem;
  /// VORN_MAX_MESSAGE_BYTES as given; absent when unset or empty.
  std::optional<std::string> max_message_bytes;
  /// VORN_RETENTION_HOURS as given; absent when unset or empty.
  std::optional<std::string> retention_hours;
  /// VORN_ID, the caller's own vorn id; absent when unset or empty.
  std::optional<std::string> vorn_id;
  bool loop_guard = false;
  bool handoff_child = false;
  bool under_wrapper = false;
  /// Standard output was closed when the process started; it now goes to the null device.
  bool output_closed = false;

  /// Reads this process's environment.
  static Environment from_process();
};

/// The largest VORN_RETENTION_HOURS: a hundred years. Far longer ones would take the time
/// stamps the retention is reckoned from out of the clock's range.
inline constexpr std::uint64_t kMaxRetentionHours = 876'000;

/// The value of the numeric setting `name`, given as `value`: `fallback` when absent. Throws
/// std::runtime_error naming the variable when the value is not a whole number of `unit`, is
/// zero where `positive` asks for more, or is above `maximum`.
std::uint64_t numeric_setting(const char* name, const std::optional<std::string>& value,
                              std::uint64_t fallback, bool positive, const char* unit,
                              std::uint64_t maximum = UINT64_MAX);

}  // namespace vorn
