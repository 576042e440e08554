// Temporary directories: unique, there while owned, gone with everything inside afterwards.

#include "platform/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace fs = std::filesystem;

namespace {

// Checks the life of a TempDir: fresh on construction, removed with its contents on destruction,
// and handed on by a move. The removal tests keep a path outside an inner scope, let the directory
// be destroyed at its end, and then look at what is left on disk.
void write_file(const fs::path& path, const char* text) {
  std::ofstream out(path);
  out << text;
  // Flushing here reports a failed write, which the stream's destructor would swallow.
  if (!out.flush()) harness::fail("cannot write " + path.string());
}

}  // namespace

HARNESS_TEST(temp_dirs_are_fresh_unique_and_absolute) {
  const platform::TempDir first;
  const platform::TempDir second("other-");
  HARNESS_REQUIRE(first.path() != second.path());
  for (const auto* dir : {&first, &second}) {
    HARNESS_REQUIRE(dir->path().is_absolute());
    HARNESS_REQUIRE(fs::is_directory(dir->path()));
    HARNESS_REQUIRE(fs::is_empty(dir->path()));
#ifndef _WIN32
    // Nobody else may enter or change it. (Windows has no mode bits: the directory lies in the
    // user's own temporary directory and takes its access rights from there.)
    harness::require_eq(static_cast<unsigned>(fs::status(dir->path()).permissions()), 0700u,
                        dir->path().string());
#endif
  }
  // rfind with position 0 matches only at the start, so 0 means the name begins with the prefix.
  harness::require_eq(second.path().filename().string().rfind("other-", 0), std::size_t{0});
}

HARNESS_TEST(temp_dir_goes_with_everything_inside) {
  fs::path path;
  {
    const platform::TempDir dir;
    path = dir.path();
    fs::create_directories(path / "a" / "b" / "c");
    write_file(path / "a" / "b" / "c" / "deep.txt", "deep");
    write_file(path / "read-only.txt", "ro");
    // Permissions are dropped only after the contents are written, since a closed directory would
    // refuse new files.
    fs::permissions(path / "read-only.txt", fs::perms::owner_read);
    fs::create_directory(path / "sealed");
    write_file(path / "sealed" / "inside.txt", "x");
    // Without write permission the entries can be listed but not removed, so the removal has to
    // restore access first.
    fs::permissions(path / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory(path / "closed");
    write_file(path / "closed" / "inside.txt", "x");
    // With no permissions at all, the directory cannot even be listed.
    fs::permissions(path / "closed", fs::perms::none);
  }
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  HARNESS_REQUIRE(!fs::exists(fs::symlink_status(path)));
}

HARNESS_TEST(temp_dir_removal_does_not_follow_links_out) {
  const platform::TempDir outside;
  write_file(outside.path() / "kept.txt", "kept");
  {
    const platform::TempDir dir;
    std::error_code no_links;
    fs::create_directory_symlink(outside.path(), dir.path() / "dir-link", no_links);
    if (no_links == std::errc::function_not_supported) {
      harness::skip("this standard library cannot make links (MinGW)");
    }
    if (no_links) harness::fail("create a directory link: " + no_links.message());
    // This overload throws on failure, so the final check never runs without the link.
    fs::create_symlink(outside.path() / "kept.txt", dir.path() / "file-link");
  }
  HARNESS_REQUIRE(fs::exists(outside.path() / "kept.txt"));
}

HARNESS_TEST(moved_from_temp_dir_removes_nothing) {
  // The optional lets the test destroy the moved-from object while `target` is still alive.
  std::optional<platform::TempDir> source(std::in_place);
  const fs::path path = source->path();
  platform::TempDir target(std::move(*source));
  source.reset();
  harness::require_eq(target.path().string(), path.string());
  HARNESS_REQUIRE(fs::is_directory(path));

  // Assigning over a directory removes the one it held.
  platform::TempDir replaced;
  const fs::path old_path = replaced.path();
  replaced = std::move(target);
  HARNESS_REQUIRE(!fs::exists(old_path));
  // An empty path marks a directory that has been given away.
  HARNESS_REQUIRE(target.path().empty());
  harness::require_eq(replaced.path().string(), path.string());
  HARNESS_REQUIRE(fs::is_directory(path));
}
