#pragma once
// A throw-away home laid out as the host leaves it for the messenger, and a listener seeded in
// it. The paths are those the messenger derives from the variables home_environment() sets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using EnvList = std::vector<std::pair<std::string, std::string>>;

/// HOME and USERPROFILE as `home`, ZEMBRA_HOME as plugin_home(home), in that order (UTF-8).
EnvList home_environment(const std::filesystem::path& home);

/// The plugin home the messenger uses for `home`: home/.zembra.
std::filesystem::path plugin_home(const std::filesystem::path& home);

/// The host's manifest file: home/.deziro/plugins/installed_plugins.json.
std::filesystem::path manifest_path(const std::filesystem::path& home);

/// The directory of listener `id` (taken as UTF-8): plugin_home(home)/vornery/{id}.
std::filesystem::path listener_dir(const std::filesystem::path& home, std::string_view id);

/// A listener's record for `id` owned by process `pid`: one line, the id as given without
/// escaping, fixed start time and session.
std::string listener_record(std::string_view id, std::uint64_t pid);

/// Makes listener `id` in `home` look alive and owned by this process: an `inbox` directory
/// (what it holds stays), an empty `ready` and the record in `info.json`. Returns its directory.
std::filesystem::path seed_live_listener(const std::filesystem::path& home, std::string_view id);

/// Copies the executable `exe` into `dir` under its own file name, replacing an older copy;
/// returns the copy. Throws std::filesystem_error when it cannot.
std::filesystem::path stage_copy(const std::filesystem::path& exe,
                                 const std::filesystem::path& dir);

}  // namespace test_support
