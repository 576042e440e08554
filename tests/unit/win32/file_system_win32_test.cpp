// Canonical paths, same-file tests and temporary directories on a real Windows file system,
// whose names ignore case.

#include <filesystem>
#include <string>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/canonical.hpp"
#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace {

// Two paths and the verdict `is_same_file` must give for them.
struct SameFileCase {
  const char* name;
  fs::path first;
  fs::path second;
  bool same;
};

// Asks in the given order only, `first` against `second`. Both paths go into the message, so a
// failure shows the real temporary directory as well as the case name.
void require_same_file(const SameFileCase& c) {
  harness::require_eq(handoff::is_same_file(c.first, c.second), c.same,
                      std::string(c.name) + ": " + platform::path_to_utf8(c.first) + " vs " +
                          platform::path_to_utf8(c.second));
}

}  // namespace

HARNESS_TEST(canonical_path_is_the_verbatim_stored_name) {
  const platform::TempDir dir;
  // The file is stored as `Data.txt` but looked up as `dATA.TXT`. The lookup succeeds because
  // names ignore case, and the ending checked below shows that the stored spelling replaces the
  // one asked for.
  platform::replace_file(dir.path() / "Data.txt", "x");
  const fs::path canonical =
      harness::require_value(platform::canonical_path(dir.path() / "dATA.TXT"), "canonical path");
  const std::string text = platform::path_to_utf8(canonical);
  HARNESS_REQUIRE(text.starts_with(R"(\\?\)") && text.ends_with(R"(\Data.txt)"));
  const fs::path again =
      harness::require_value(platform::canonical_path(canonical), "canonical of canonical");
  harness::require_eq(platform::path_to_utf8(again), text, "canonical form is a fixed point");
  // A name that does not exist yields an empty result, not a path built from the text alone.
  HARNESS_REQUIRE(!platform::canonical_path(dir.path() / "missing"));
}

HARNESS_TEST(is_same_file_sees_through_verbatim_forms_and_case) {
  const platform::TempDir dir;
  const fs::path file = dir.path() / "Data.txt";
  platform::replace_file(file, "x");
  const fs::path verbatim_file =
      harness::require_value(platform::canonical_path(file), "canonical file");
  const fs::path verbatim_dir =
      harness::require_value(platform::canonical_path(dir.path()), "canonical directory");
  // The rows with a true verdict name one existing file or directory in two spellings. `Gone.txt`
  // and `gone.txt` differ only in case too, but neither exists, so there is no file to identify
  // and they count as different.
  const SameFileCase cases[] = {
      {"verbatim and plain file", verbatim_file, file, true},
      {"verbatim and plain directory", verbatim_dir, dir.path(), true},
      {"directory with trailing separator", dir.path() / "", verbatim_dir, true},
      {"name in other case", file, dir.path() / "dATA.TXT", true},
      {"verbatim and other case", verbatim_file, dir.path() / "DATA.txt", true},
      {"missing name in other case", dir.path() / "Gone.txt", dir.path() / "gone.txt", false},
      {"file and its directory", file, dir.path(), false},
  };
  for (const SameFileCase& c : cases) require_same_file(c);
}

// These never reach the file system: the native flavour already finds them equal or not.
HARNESS_TEST(is_same_file_compares_windows_paths_without_the_file_system) {
  // In a verbatim path a slash does not separate names, so `nowhere/x` is one component in the
  // last row, whereas the plain `C:/nowhere/x` equals its backslash form.
  const SameFileCase cases[] = {
      {"drive letter case", R"(C:\nowhere\x)", R"(c:\nowhere\x)", true},
      {"slash and backslash", R"(C:\nowhere\x)", "C:/nowhere/x", true},
      {"doubled and trailing separators", R"(C:\nowhere\x)", R"(C:\\nowhere\\x\)", true},
      {"unc share", R"(\\server\share\x)", "//server/share/x", true},
      {"verbatim against plain drive", R"(\\?\C:\nowhere\x)", R"(C:\nowhere\x)", false},
      {"verbatim slash is a name character", R"(\\?\C:\nowhere\x)", R"(\\?\C:\nowhere/x)", false},
  };
  for (const SameFileCase& c : cases) require_same_file(c);
}

HARNESS_TEST(temp_dir_is_removed_with_read_only_content) {
  fs::path path;
  {
    const platform::TempDir dir;
    // Copied out because `dir` is gone by the time the path is checked.
    path = dir.path();
    fs::create_directories(path / "a" / "b");
    platform::replace_file(path / "a" / "b" / "locked.txt", "x");
    // Taking every permission away leaves the file read-only, which Windows refuses to delete as
    // it stands. The destructor at the end of this block therefore has to get past that, two
    // directories down.
    fs::permissions(path / "a" / "b" / "locked.txt", fs::perms::all, fs::perm_options::remove);
  }
  HARNESS_REQUIRE(!fs::exists(path));
}
