#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct SameFileCase {
  std::string name;
  fs::path first;
  fs::path second;
  bool same;
};

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out.flush()) harness::fail("cannot write " + path.string());
}

// Checks every case both ways round: the answer must not depend on the order.
void check_cases(const std::vector<SameFileCase>& cases) {
  for (const auto& c : cases) {
    harness::require_eq(handoff::is_same_file(c.first, c.second), c.same, c.name);
    harness::require_eq(handoff::is_same_file(c.second, c.first), c.same, c.name + ", swapped");
  }
}

// A temporary directory holding the file "f", a twin "twin" with the same contents, an empty
// directory "sub" and nothing at "missing".
struct Files {
  platform::TempDir dir{"vorn-same-file-"};
  fs::path root = dir.path();
  fs::path file = root / "f";
  fs::path twin = root / "twin";
  fs::path sub = root / "sub";
  fs::path missing = root / "missing";

  Files() {
    write_file(file, "same contents");
    write_file(twin, "same contents");
    fs::create_directory(sub);
  }
};

}  // namespace

HARNESS_TEST(is_same_file_spellings_of_one_file) {
  const Files files = harness::step("make the files", [] { return Files{}; });
  std::vector<SameFileCase> cases = {
      {"current directory relative and absolute", ".", fs::current_path(), true},
      {"through dot-dot", files.sub / ".." / "f", files.file, true},
      {"directory through dot-dot", files.sub / "..", files.root, true},
      {"directory with a trailing separator", files.sub / "", files.sub, true},
  };
  // Relative to the current directory, which stays put. On Windows there is no relative path
  // when the temporary directory is on another drive.
  const fs::path relative_file = fs::relative(files.file);
  if (!relative_file.empty()) {
    HARNESS_REQUIRE(relative_file.is_relative());
    cases.push_back({"relative against absolute", relative_file, files.file, true});
    cases.push_back(
        {"relative through dot-dot", fs::relative(files.sub) / ".." / "f", files.file, true});
    cases.push_back(
        {"relative directory with a dot", fs::relative(files.root) / ".", files.root, true});
  }
  check_cases(cases);
}

HARNESS_TEST(is_same_file_symlink_and_target) {
  const Files files = harness::step("make the files", [] { return Files{}; });
  const fs::path link = files.root / "link";
  std::error_code error;
  fs::create_symlink(files.file, link, error);
  if (error == std::errc::function_not_supported) {
    harness::skip("this standard library cannot make links (MinGW)");
  }
  if (error) harness::fail("create a symlink: " + error.message());
  const fs::path dir_link = files.root / "dir-link";
  harness::step("create a directory symlink",
                [&] { fs::create_directory_symlink(files.sub, dir_link); });
  check_cases({
      {"file link", link, files.file, true},
      {"directory link", dir_link, files.sub, true},
      {"link against another file", link, files.twin, false},
  });
}

HARNESS_TEST(is_same_file_different_or_missing) {
  const Files files = harness::step("make the files", [] { return Files{}; });
  check_cases({
      {"distinct files with equal contents", files.file, files.twin, false},
      {"file against directory", files.file, files.sub, false},
      {"existing against missing", files.file, files.missing, false},
      {"both missing, different", files.missing, files.root / "also-missing", false},
      {"missing under a missing directory", files.missing / "x", files.missing / "y", false},
      {"missing names differing in case", files.missing, files.root / "MISSING", false},
  });
}

// A pair of equal paths is answered without the file system: nothing exists at these.
HARNESS_TEST(is_same_file_equal_missing_paths) {
  const Files files = harness::step("make the files", [] { return Files{}; });
  fs::path doubled = files.missing;
  doubled += "//x";
  check_cases({
      {"one missing path twice", files.missing, files.missing, true},
      {"missing path with dot and doubled separator", files.missing / "." / "x", doubled, true},
      {"missing path with a trailing separator", files.missing / "x" / "", files.missing / "x",
       true},
  });
}
