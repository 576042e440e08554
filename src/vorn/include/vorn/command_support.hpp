#pragma once
// Steps that several commands share.

#include <filesystem>
#include <string_view>

#include "vorn/environment.hpp"

namespace vorn {

/// True when `id` is a valid vorn id; otherwise says why on stderr and returns false.
bool check_vorn_id(std::string_view id);

/// The plugin home. Throws std::runtime_error, saying what to set, when there is none.
const std::filesystem::path& require_plugin_home(const Environment& environment);

}  // namespace vorn
