// The handoff target in-process: another copy of the messenger only at an absolute install path
// that the host manifest names.

#include "vorn/handoff_target.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "vorn/layout.hpp"

HARNESS_TEST(handoff_target_only_for_an_absolute_install_path_holding_another_binary) {
  platform::TempDir install;
  // A copy of this very test binary stands in for a newer messenger.
  const auto staged = install.path() / platform::path_from_utf8(vorn::kExecutableFileName);
  platform::copy_file(platform::current_executable(), staged);
  platform::TempDir empty;
  // A link named like the messenger that leads back to the running binary is no other copy.
  platform::TempDir linked;
  std::error_code no_links;
  std::filesystem::create_symlink(
      platform::current_executable(),
      linked.path() / platform::path_from_utf8(vorn::kExecutableFileName), no_links);
  struct Case {
    const char* name;
    std::string manifest;  ///< empty: no manifest file
    bool pending;
  };
  const auto with_path = [](const std::filesystem::path& path) {
    return R"({"plugins":{"zembra@varnet":[{"installPath":")" + path.generic_string() + R"("}]}})";
  };
  const Case cases[] = {
      {"absolute path with a binary", with_path(install.path()), true},
      {"no manifest", "", false},
      {"not JSON", "NOT JSON", false},
      {"relative path", with_path("some/dir"), false},
      {"empty path", with_path(""), false},
      {"no binary there", with_path(empty.path()), false},
      {"a link to the running binary", with_path(linked.path()), false},
  };
  for (const auto& c : cases) {
    platform::TempDir home;
    if (!c.manifest.empty()) {
      std::filesystem::create_directories(vorn::manifest_path(home.path()).parent_path());
      std::ofstream(vorn::manifest_path(home.path())) << c.manifest;
    }
    const auto target = vorn::pending_handoff_target(home.path());
    harness::require_eq(target.has_value(), c.pending, c.name);
    if (target)
      harness::require_eq(platform::path_to_utf8(*target), platform::path_to_utf8(staged));
  }
}
