// The file system's own path of a file.

#include "platform/canonical.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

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
  fs::create_directory_symlink(root / "a" / "b", root / "link");
  fs::create_symlink("b/file.txt", root / "a" / "relative-link");

  const fs::path file = root / "a" / "b" / "file.txt";
  struct Case {
    const char* name;
    fs::path path;
    std::optional<fs::path> canonical;
  };
  const Case cases[] = {
      {"absolute file", file, file},
      {"directory", root / "a", root / "a"},
      {"dot and dot-dot", root / "a" / "." / "b" / ".." / "b" / "file.txt", file},
      {"through a directory link", root / "link" / "file.txt", file},
      {"the link itself", root / "link", root / "a" / "b"},
      {"link with a relative target", root / "a" / "relative-link", file},
      {"relative to the current directory", fs::relative(file, fs::current_path()), file},
      {"missing file", root / "missing.txt", std::nullopt},
      {"missing directory on the way", root / "missing" / "file.txt", std::nullopt},
      {"dot-dot out of a file", file / "..", std::nullopt},
      {"empty", fs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = platform::canonical_path(c.path);
    const auto text = [](const std::optional<fs::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    harness::require_eq(text(got), text(c.canonical), c.name);
  }
}
