// The file system's own path of a file.

#include "platform/canonical.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;

HARNESS_TEST(canonical_path_resolves_links_dots_and_relative_paths) {
  const platform::TempDir dir;
  // The temporary root may itself lie behind a link.
  const fs::path root = harness::require_value(platform::canonical_path(dir.path()), "root");
  fs::create_directories(root / "a" / "b");
  std::ofstream(root / "a" / "b" / "file.txt") << "x";

  const fs::path file = root / "a" / "b" / "file.txt";
  struct Case {
    const char* name;
    fs::path path;
    std::optional<fs::path> canonical;
  };
  std::vector<Case> cases = {
      {"absolute file", file, file},
      {"directory", root / "a", root / "a"},
      // Built on the plain path: Windows takes "." and ".." literally in a verbatim (\\?\) one.
      {"dot and dot-dot", dir.path() / "a" / "." / "b" / ".." / "b" / "file.txt", file},
      {"missing file", root / "missing.txt", std::nullopt},
      {"missing directory on the way", root / "missing" / "file.txt", std::nullopt},
      {"dot-dot out of a file", file / "..", std::nullopt},
      {"empty", fs::path(), std::nullopt},
  };
  // On Windows there is no relative path when the temporary directory is on another drive.
  std::error_code no_relative;
  if (const fs::path relative = fs::relative(file, fs::current_path(), no_relative);
      !no_relative && !relative.empty()) {
    cases.push_back({"relative to the current directory", relative, file});
  }
  std::error_code no_links;
  fs::create_directory_symlink(root / "a" / "b", root / "link", no_links);
  // MinGW's standard library cannot make links at all; the link cases need a POSIX build.
  if (no_links != std::errc::function_not_supported) {
    if (no_links) harness::fail("create a directory link: " + no_links.message());
    fs::create_symlink("b/file.txt", root / "a" / "relative-link");
    cases.push_back({"through a directory link", root / "link" / "file.txt", file});
    cases.push_back({"the link itself", root / "link", root / "a" / "b"});
    cases.push_back({"link with a relative target", root / "a" / "relative-link", file});
  }
  for (const auto& c : cases) {
    const auto got = platform::canonical_path(c.path);
    const auto text = [](const std::optional<fs::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    harness::require_eq(text(got), text(c.canonical), c.name);
  }
}
