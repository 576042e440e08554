/*
 * Runs one table of path pairs through `paths_equal` and requires the verdict each row expects;
 * the tests create no files. The flavor travels with the row, so POSIX and Windows rules are both
 * exercised on whichever platform runs the suite. Both tests at the end share the table and differ
 * only in the character type that `widen` gives the paths before the call, so a new row is covered
 * in both without further code.
 */
#include "handoff/path_equality.hpp"

#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

using handoff::PathFlavor;
using handoff::paths_equal;

// The views point into string literals, which last for the whole program, so a row owns no text. A
// path built at run time would dangle here unless it were kept elsewhere.
struct EqualityCase {
  const char* name;
  PathFlavor flavor;
  std::string_view a;
  std::string_view b;
  // The verdict is about spelling alone. `/a/../b` and `/b` are expected to differ, since `a` may
  // be a symlink and `..` then leads elsewhere, while `/a/./b` equals `/a/b`. A leading dot counts
  // once: `./a` equals `././a/.` but not `a`.
  bool equal;
};

// With this flavor only `/` separates names, and drives and shares mean nothing: `//server/share`
// equals `/server/share`, yet `C:/x` and `c:/x` differ.
constexpr PathFlavor kPosix = PathFlavor::posix;
// Here both slashes separate names and the case of a drive letter is ignored, though not that of a
// name: `C:/x` equals `c:\x`, but `C:\X` differs from `C:\x`. After `\\?\` a forward slash is part
// of a name and dots are kept.
constexpr PathFlavor kWindows = PathFlavor::windows;

// Every case is checked both ways round, in bytes and in wide units.
const EqualityCase kCases[] = {
    // POSIX
    {"posix identical", kPosix, "/a/b/../c", "/a/b/../c", true},
    {"posix both empty", kPosix, "", "", true},
    {"posix empty is not root", kPosix, "", "/", false},
    {"posix empty is not dot", kPosix, "", ".", false},
    {"posix doubled separator", kPosix, "/a//b", "/a/b", true},
    {"posix trailing separator", kPosix, "/a/b/", "/a/b", true},
    {"posix root spelled twice", kPosix, "//", "/", true},
    {"posix dot in the middle", kPosix, "/a/./b", "/a/b", true},
    {"posix trailing dot", kPosix, "a/.", "a", true},
    {"posix dot after root", kPosix, "/./a", "/a", true},
    {"posix leading dot kept", kPosix, "./a", "a", false},
    {"posix leading dot then dots", kPosix, "./a", "././a/.", true},
    {"posix leading dot then doubled separator", kPosix, ".//a", "./a", true},
    {"posix dot-dot not resolved", kPosix, "/a/../b", "/b", false},
    {"posix dot-dot is a name", kPosix, "/a/../b", "/a//../b/", true},
    {"posix root against none", kPosix, "/a", "a", false},
    {"posix backslash is no separator", kPosix, "a\\b", "a/b", false},
    {"posix case of names", kPosix, "/A/b", "/a/b", false},
    {"posix no drive letters", kPosix, "C:/x", "c:/x", false},
    {"posix no network shares", kPosix, "//server/share", "/server/share", true},
    {"posix different names", kPosix, "/a/b", "/a/c", false},
    {"posix extra name", kPosix, "/a/b", "/a/b/c", false},
    {"posix names byte for byte", kPosix, "/caf\xC3\xA9", "/cafe\xCC\x81", false},
    // Windows: drives
    {"win identical", kWindows, R"(\\?\C:\x\.\y)", R"(\\?\C:\x\.\y)", true},
    {"win both empty", kWindows, "", "", true},
    {"win drive letter case", kWindows, R"(C:\x)", R"(c:\x)", true},
    {"win slash against backslash", kWindows, "C:/x/y", R"(C:\x\y)", true},
    {"win mixed separators", kWindows, R"(C:\x/y\)", R"(C:/x\y)", true},
    {"win doubled and trailing separators", kWindows, R"(C:\x\\y\)", R"(C:\x\y)", true},
    {"win dot in the middle", kWindows, R"(C:\x\.\y)", R"(C:\x\y)", true},
    {"win dot after a drive dropped", kWindows, R"(C:.\x)", "C:x", true},
    {"win leading dot kept", kWindows, R"(.\x)", "x", false},
    {"win leading dot either separator", kWindows, R"(.\x)", "./x", true},
    {"win dot-dot not resolved", kWindows, R"(C:\a\..\b)", R"(C:\b)", false},
    {"win drive relative against rooted", kWindows, "C:x", R"(C:\x)", false},
    {"win drive against none", kWindows, R"(C:\x)", R"(\x)", false},
    {"win different drives", kWindows, R"(C:\x)", R"(D:\x)", false},
    {"win case of names", kWindows, R"(C:\X)", R"(C:\x)", false},
    {"win empty is not root", kWindows, "", R"(\)", false},
    // Windows: network shares and devices
    {"win unc either separator", kWindows, R"(\\server\share\x)", "//server/share/x", true},
    {"win unc carries a root", kWindows, R"(\\server\share)", R"(\\server\share\)", true},
    {"win unc server case", kWindows, R"(\\Server\share)", R"(\\server\share)", false},
    {"win unc share case", kWindows, R"(\\server\Share)", R"(\\server\share)", false},
    {"win unc against rooted names", kWindows, R"(\\server\share\x)", R"(\server\share\x)", false},
    {"win server without share is no prefix", kWindows, R"(\\server)", R"(\server)", true},
    {"win device either separator", kWindows, R"(\\.\COM1)", "//./COM1", true},
    {"win device carries a root", kWindows, R"(\\.\pipe)", R"(\\.\pipe\)", true},
    {"win device name case", kWindows, R"(\\.\COM1)", R"(\\.\com1)", false},
    {"win device against unc", kWindows, R"(\\.\x\y)", R"(\\x\y)", false},
    // Windows: verbatim forms
    {"win verbatim drive against plain", kWindows, R"(\\?\C:\x)", R"(C:\x)", false},
    {"win verbatim drive letter case", kWindows, R"(\\?\C:\x)", R"(\\?\c:\x)", true},
    {"win verbatim drive root only with separator", kWindows, R"(\\?\C:)", R"(\\?\C:\)", false},
    {"win verbatim slash is no separator", kWindows, R"(\\?\C:\x/y)", R"(\\?\C:\x\y)", false},
    {"win verbatim dot kept", kWindows, R"(\\?\C:\x\.\y)", R"(\\?\C:\x\y)", false},
    {"win verbatim doubled separators dropped", kWindows, R"(\\?\C:\x\\y\)", R"(\\?\C:\x\y)", true},
    {"win verbatim needs backslashes", kWindows, "//?/C:/x", R"(\\?\C:\x)", false},
    {"win verbatim unc against plain", kWindows, R"(\\?\UNC\server\share\x)", R"(\\server\share\x)",
     false},
    {"win verbatim unc carries a root", kWindows, R"(\\?\UNC\server\share)",
     R"(\\?\UNC\server\share\)", true},
    {"win verbatim unc server case", kWindows, R"(\\?\UNC\Server\share)", R"(\\?\UNC\server\share)",
     false},
    {"win verbatim text", kWindows, R"(\\?\Volume{1}\x)", R"(\\?\Volume{1}\\x\)", true},
    {"win verbatim text case", kWindows, R"(\\?\Volume{1}\x)", R"(\\?\volume{1}\x)", false},
    {"win verbatim text not a drive", kWindows, R"(\\?\C:x)", R"(\\?\c:x)", false},
};

// Turns each byte into one unit without decoding UTF-8, so the five bytes of `caf\xC3\xA9` become
// five wide units. That is enough for a comparison unit by unit, but the result is not a properly
// encoded wide path.
template <typename Char>
std::basic_string<Char> widen(std::string_view text) {
  std::basic_string<Char> wide;
  // The step through `unsigned char` matters where `char` is signed: byte 0xC3 is then -61, and
  // widening it directly would extend the sign instead of giving 0x00C3.
  for (const char c : text) wide.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  return wide;
}

// `Char` cannot be deduced from the arguments, so the caller names it; `units` only goes into the
// labels. The first mismatch throws and ends the test, leaving later rows unchecked.
template <typename Char>
void check_all_cases(std::string_view units) {
  for (const auto& c : kCases) {
    const auto a = widen<Char>(c.a);
    const auto b = widen<Char>(c.b);
    // Without the unit name, a failure in a row would read the same from both tests.
    const std::string label = std::string{c.name} + " (" + std::string{units} + ")";
    harness::require_eq(paths_equal(a, b, c.flavor), c.equal, label);
    // Swapping catches a comparison that stops at the end of its first path: `/a/b` would then
    // match `/a/b/c` in one order only.
    harness::require_eq(paths_equal(b, a, c.flavor), c.equal, label + ", swapped");
  }
}

}  // namespace

// `char` is the unit of native paths on POSIX systems.
HARNESS_TEST(paths_equal_byte_paths) { check_all_cases<char>("bytes"); }

// `wchar_t` is the unit of native paths on Windows, and is wider on many other systems; the
// expected answers are the same for either width.
HARNESS_TEST(paths_equal_wide_paths) { check_all_cases<wchar_t>("wide"); }
