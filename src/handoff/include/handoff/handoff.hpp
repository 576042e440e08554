#pragma once
// Whether another installed copy of the messenger should take over.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace handoff {

/// The plugin whose install directory holds the messenger.
inline constexpr std::string_view kPluginId = "zembra@varnet";

/// The install path of kPluginId in a parsed host manifest: manifest["plugins"][kPluginId][0]
/// ["installPath"], with every key matched exactly. Nothing when any step finds no value of the
/// right type; an empty string is an (empty) result. The view points into `manifest` and lives
/// as long as it stays alive and unchanged.
std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest);

/// Whether two paths name the same file. Equal paths (component by component, see
/// paths_equal) are the same without touching the file system; otherwise both are
/// canonicalised and their canonical forms compared. Any failure gives false.
bool is_same_file(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace handoff
