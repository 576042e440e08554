#pragma once
// Whether another installed copy of the messenger should take over.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace handoff {

/// The plugin whose install directory holds the messenger.
inline constexpr std::string_view kPluginId = "zembra@varnet";

/// The install path of kPluginId in a parsed host manifest: manifest["plugins"][kPluginId][0]
/// ["installPath"], with every key matched exactly (case included). Nothing when any step finds
/// no value of the right type: "plugins" missing or not an object, the plugin's value not an
/// array or empty, its first record without a string "installPath" (later records are never
/// consulted). An empty string is an (empty) result. Nothing is copied: the view points into
/// `manifest` and is valid as long as it stays alive and unchanged. Parsing, and its errors,
/// are the caller's.
std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept;

/// Whether two paths name the same file. Paths equal by paths_equal (native flavour) are the
/// same without touching the file system. Otherwise both are canonicalised (both attempted
/// before either result is used) and their canonical forms compared with paths_equal; when
/// either cannot be canonicalised (missing, unreadable) the result is false. Never fails.
bool is_same_file(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

}  // namespace handoff
