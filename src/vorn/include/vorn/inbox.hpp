#pragma once
// A listener's inbox: one file per message, named so that name order is arrival order.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

/// The file name suffix of a message.
inline constexpr std::string_view kMessageSuffix = ".msg";

/// Whether a directory entry's name is a message: ends in ".msg" and is not hidden (temporary
/// files start with '.').
bool is_message_name(std::string_view name) noexcept;

/// The names of the messages in `inbox`, sorted; none when it does not exist.
std::vector<std::string> message_names(const std::filesystem::path& inbox);

/// The record of which messages were delivered: one empty marker file per delivered message
/// in a directory of its own. A marker is made after the message was written out, so a crash
/// in between can repeat a message but never lose one.
class DeliveredSet {
 public:
  /// Loads the markers in `dir` (which need not exist yet).
  explicit DeliveredSet(std::filesystem::path dir);

  bool contains(const std::string& name) const { return names_.count(name) != 0; }

  /// Records `name` as delivered, on disk and in memory. Throws on failure.
  void mark(const std::string& name);

  /// The message names of `inbox`, sorted, that are not recorded as delivered.
  std::vector<std::string> undelivered(const std::filesystem::path& inbox) const;

 private:
  std::filesystem::path dir_;
  std::set<std::string> names_;
};

}  // namespace vorn
