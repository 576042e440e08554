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
  /// The next delivery's record, made ahead and renamed into `delivered` as it is recorded.
  /// Outside `delivered`, so that making and removing it leave that directory unchanged.
  std::filesystem::path record_ahead;

  ListenerPaths(const std::filesystem::path& plugin_home, std::string_view id);
};

}  // namespace vorn
