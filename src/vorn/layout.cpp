/*
 * Works out where things live on disk by joining paths, without touching the disk itself. Each
 * listener id gets one directory under vornery_path, and is_record_ahead_name recognises the names
 * that record_ahead makes.
 */
#include "vorn/layout.hpp"

#include <string>

#include "platform/text.hpp"

namespace vorn {
namespace {

constexpr std::string_view kRecordAheadName = ".next-record";

}  // namespace

const std::string_view kExecutableFileName = "vorn" VORN_EXECUTABLE_SUFFIX;
const std::string_view kVersion = VORN_VERSION;

std::filesystem::path manifest_path(const std::filesystem::path& home) {
  return home / ".deziro" / "plugins" / "installed_plugins.json";
}

std::filesystem::path vornery_path(const std::filesystem::path& plugin_home) {
  return plugin_home / "vornery";
}

// The other paths are built from dir, so dir must stay declared ahead of them in the class.
ListenerPaths::ListenerPaths(const std::filesystem::path& plugin_home, std::string_view id)
    : dir(vornery_path(plugin_home) / platform::path_from_utf8(id)),
      inbox(dir / "inbox"),
      archive(dir / "archive"),
      delivered(dir / "delivered"),
      ready(dir / "ready"),
      info(dir / "info.json"),
      lock(dir / "lock"),
      compacting(dir / ".inbox-compacting") {}

std::filesystem::path ListenerPaths::record_ahead(std::string_view token) const {
  return dir / platform::path_from_utf8(std::string{kRecordAheadName} + "-" + std::string{token});
}

// ".next-record" and ".next-record-a" match, ".next-records" does not.
bool is_record_ahead_name(std::string_view name) noexcept {
  if (!name.starts_with(kRecordAheadName)) return false;
  name.remove_prefix(kRecordAheadName.size());
  return name.empty() || name.starts_with('-');
}

}  // namespace vorn
