/*
 * Computes paths beneath a home directory the caller picks and fills in a listener there. Only
 * seed_live_listener and stage_copy touch the disk. plugin_home is the shared root, which keeps
 * ZEMBRA_HOME and the listener directories in agreement.
 */
#include "support/messenger_home.hpp"

#include "platform/file.hpp"
#include "platform/self.hpp"
#include "platform/text.hpp"

namespace test_support {

EnvList home_environment(const std::filesystem::path& home) {
  const std::string home_text = platform::path_to_utf8(home);
  return {{"HOME", home_text},
          {"USERPROFILE", home_text},
          {"ZEMBRA_HOME", platform::path_to_utf8(plugin_home(home))}};
}

std::filesystem::path plugin_home(const std::filesystem::path& home) { return home / ".zembra"; }

std::filesystem::path manifest_path(const std::filesystem::path& home) {
  return home / ".deziro" / "plugins" / "installed_plugins.json";
}

std::filesystem::path listener_dir(const std::filesystem::path& home, std::string_view id) {
  // The id must be relative: operator/ drops the left side when the right side is an absolute
  // path.
  return plugin_home(home) / "vornery" / platform::path_from_utf8(id);
}

std::string listener_record(std::string_view id, std::uint64_t pid) {
  return R"({"vorn_id":")" + std::string(id) +
         R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" + std::to_string(pid) +
         R"(,"session_id":"test","state":"listener"})";
}

std::filesystem::path seed_live_listener(const std::filesystem::path& home, std::string_view id) {
  const std::filesystem::path dir = listener_dir(home, id);
  // Creates dir as well, the parent of the two files written next.
  std::filesystem::create_directories(dir / "inbox");
  platform::replace_file(dir / "ready", "");
  // Uses the pid of the running test, so the record names a process that is alive while the test
  // runs.
  platform::replace_file(dir / "info.json", listener_record(id, platform::current_process_id()));
  return dir;
}

std::filesystem::path stage_copy(const std::filesystem::path& exe,
                                 const std::filesystem::path& dir) {
  const std::filesystem::path copy = dir / exe.filename();
  platform::copy_file(exe, copy);
  return copy;
}

}  // namespace test_support
