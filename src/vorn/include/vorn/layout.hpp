#pragma once
// Where the messenger's files live.

#include <filesystem>
#include <string_view>

namespace vorn {

/// The messenger's executable file name on this platform ("vorn", "vorn.exe" on Windows).
extern const std::string_view kExecutableFileName;

/// The messenger's version text.
extern const std::string_view kVersion;

/// The host application's plugin manifest under `home`.
std::filesystem::path manifest_path(const std::filesystem::path& home);

/// The directory that holds one directory per listener under the plugin home.
std::filesystem::path vornery_path(const std::filesystem::path& plugin_home);

/// The files of one listener. `id` must be a valid vorn id (see is_valid_vorn_id).
struct ListenerPaths {
  std::filesystem::path dir;         ///< vornery/{id}
  std::filesystem::path inbox;       ///< messages, one file each, named *.msg
  std::filesystem::path archive;     ///< messages set aside by --setup
  std::filesystem::path delivered;   ///< one empty marker per delivered message, same name
  std::filesystem::path ready;       ///< present while the listener runs
  std::filesystem::path info;        ///< the listener record (info.json)
  std::filesystem::path lock;        ///< locked by the running listener; holds its process id
  std::filesystem::path compacting;  ///< the old inbox while its entries move to a fresh one

  ListenerPaths(const std::filesystem::path& plugin_home, std::string_view id);

  /// The next delivery's record of the listener whose life `token` names (see unique_token),
  /// made ahead and renamed into `delivered` as it is recorded. A name of each life's own: a
  /// listener whose directory was replaced under it runs on for a moment beside the one that
  /// started there, and must not touch that one's record. Outside `delivered`, so that making
  /// and removing it leave that directory unchanged.
  std::filesystem::path record_ahead(std::string_view token) const;
};

/// Whether `name`, an entry of a listener directory, is a record made ahead (see
/// ListenerPaths::record_ahead), or the one fixed name older copies made theirs under.
bool is_record_ahead_name(std::string_view name) noexcept;

}  // namespace vorn
