#include "handoff/handoff.hpp"

#include <string>

#include "handoff/path_equality.hpp"
#include "platform/canonical.hpp"

namespace handoff {
namespace {

// find(), not operator[]: on a const value operator[] asserts on a missing key, and find() on
// a value that is not an object simply finds nothing.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept {
  const nlohmann::json* plugins = member(manifest, "plugins");
  if (plugins == nullptr) return std::nullopt;
  const nlohmann::json* records = member(*plugins, kPluginId);
  if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
  const nlohmann::json* install_path = member(records->front(), "installPath");
  if (install_path == nullptr || !install_path->is_string()) return std::nullopt;
  return std::string_view{install_path->get_ref<const std::string&>()};
}

bool is_same_file(const std::filesystem::path& first,
                  const std::filesystem::path& second) noexcept {
  if (paths_equal(first.native(), second.native(), kNativeFlavor)) return true;
  // Both are resolved before either is looked at, so the work done doesn't depend on which one
  // fails.
  const auto canonical_first = platform::canonical_path(first);
  const auto canonical_second = platform::canonical_path(second);
  if (!canonical_first || !canonical_second) return false;
  return paths_equal(canonical_first->native(), canonical_second->native(), kNativeFlavor);
}

}  // namespace handoff
