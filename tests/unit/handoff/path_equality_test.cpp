#include "handoff/path_equality.hpp"

#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

using handoff::PathFlavor;
using handoff::paths_equal;

struct EqualityCase {
  harness::RowName name;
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

// Every row is checked both ways round, in bytes and in wide units.
const EqualityCase kCases[] = {
    // POSIX
    {"posix_identical", kPosix, "/a/b/../c", "/a/b/../c", true},
    {"posix_both_empty", kPosix, "", "", true},
    {"posix_empty_is_not_root", kPosix, "", "/", false},
    {"posix_empty_is_not_dot", kPosix, "", ".", false},
    {"posix_doubled_separator", kPosix, "/a//b", "/a/b", true},
    {"posix_trailing_separator", kPosix, "/a/b/", "/a/b", true},
    {"posix_root_spelled_twice", kPosix, "//", "/", true},
    {"posix_dot_in_the_middle", kPosix, "/a/./b", "/a/b", true},
    {"posix_trailing_dot", kPosix, "a/.", "a", true},
    {"posix_dot_after_root", kPosix, "/./a", "/a", true},
    {"posix_leading_dot_kept", kPosix, "./a", "a", false},
    {"posix_leading_dot_then_dots", kPosix, "./a", "././a/.", true},
    {"posix_leading_dot_then_doubled_separator", kPosix, ".//a", "./a", true},
    {"posix_dot-dot_not_resolved", kPosix, "/a/../b", "/b", false},
    {"posix_dot-dot_is_a_name", kPosix, "/a/../b", "/a//../b/", true},
    {"posix_root_against_none", kPosix, "/a", "a", false},
    {"posix_backslash_is_no_separator", kPosix, "a\\b", "a/b", false},
    {"posix_case_of_names", kPosix, "/A/b", "/a/b", false},
    {"posix_no_drive_letters", kPosix, "C:/x", "c:/x", false},
    {"posix_no_network_shares", kPosix, "//server/share", "/server/share", true},
    {"posix_different_names", kPosix, "/a/b", "/a/c", false},
    {"posix_extra_name", kPosix, "/a/b", "/a/b/c", false},
    {"posix_names_byte_for_byte", kPosix, "/caf\xC3\xA9", "/cafe\xCC\x81", false},
    // Windows: drives
    {"win_identical", kWindows, R"(\\?\C:\x\.\y)", R"(\\?\C:\x\.\y)", true},
    {"win_both_empty", kWindows, "", "", true},
    {"win_drive_letter_case", kWindows, R"(C:\x)", R"(c:\x)", true},
    {"win_slash_against_backslash", kWindows, "C:/x/y", R"(C:\x\y)", true},
    {"win_mixed_separators", kWindows, R"(C:\x/y\)", R"(C:/x\y)", true},
    {"win_doubled_and_trailing_separators", kWindows, R"(C:\x\\y\)", R"(C:\x\y)", true},
    {"win_dot_in_the_middle", kWindows, R"(C:\x\.\y)", R"(C:\x\y)", true},
    {"win_dot_after_a_drive_dropped", kWindows, R"(C:.\x)", "C:x", true},
    {"win_leading_dot_kept", kWindows, R"(.\x)", "x", false},
    {"win_leading_dot_either_separator", kWindows, R"(.\x)", "./x", true},
    {"win_dot-dot_not_resolved", kWindows, R"(C:\a\..\b)", R"(C:\b)", false},
    {"win_drive_relative_against_rooted", kWindows, "C:x", R"(C:\x)", false},
    {"win_drive_against_none", kWindows, R"(C:\x)", R"(\x)", false},
    {"win_different_drives", kWindows, R"(C:\x)", R"(D:\x)", false},
    {"win_case_of_names", kWindows, R"(C:\X)", R"(C:\x)", false},
    {"win_empty_is_not_root", kWindows, "", R"(\)", false},
    // Windows: network shares and devices
    {"win_unc_either_separator", kWindows, R"(\\server\share\x)", "//server/share/x", true},
    {"win_unc_carries_a_root", kWindows, R"(\\server\share)", R"(\\server\share\)", true},
    {"win_unc_server_case", kWindows, R"(\\Server\share)", R"(\\server\share)", false},
    {"win_unc_share_case", kWindows, R"(\\server\Share)", R"(\\server\share)", false},
    {"win_unc_against_rooted_names", kWindows, R"(\\server\share\x)", R"(\server\share\x)", false},
    {"win_server_without_share_is_no_prefix", kWindows, R"(\\server)", R"(\server)", true},
    {"win_device_either_separator", kWindows, R"(\\.\COM1)", "//./COM1", true},
    {"win_device_carries_a_root", kWindows, R"(\\.\pipe)", R"(\\.\pipe\)", true},
    {"win_device_name_case", kWindows, R"(\\.\COM1)", R"(\\.\com1)", false},
    {"win_device_against_unc", kWindows, R"(\\.\x\y)", R"(\\x\y)", false},
    // Windows: verbatim forms
    {"win_verbatim_drive_against_plain", kWindows, R"(\\?\C:\x)", R"(C:\x)", false},
    {"win_verbatim_drive_letter_case", kWindows, R"(\\?\C:\x)", R"(\\?\c:\x)", true},
    {"win_verbatim_drive_root_only_with_separator", kWindows, R"(\\?\C:)", R"(\\?\C:\)", false},
    {"win_verbatim_slash_is_no_separator", kWindows, R"(\\?\C:\x/y)", R"(\\?\C:\x\y)", false},
    {"win_verbatim_dot_kept", kWindows, R"(\\?\C:\x\.\y)", R"(\\?\C:\x\y)", false},
    {"win_verbatim_doubled_separators_dropped", kWindows, R"(\\?\C:\x\\y\)", R"(\\?\C:\x\y)", true},
    {"win_verbatim_needs_backslashes", kWindows, "//?/C:/x", R"(\\?\C:\x)", false},
    {"win_verbatim_unc_against_plain", kWindows, R"(\\?\UNC\server\share\x)", R"(\\server\share\x)",
     false},
    {"win_verbatim_unc_carries_a_root", kWindows, R"(\\?\UNC\server\share)",
     R"(\\?\UNC\server\share\)", true},
    {"win_verbatim_unc_server_case", kWindows, R"(\\?\UNC\Server\share)", R"(\\?\UNC\server\share)",
     false},
    {"win_verbatim_text", kWindows, R"(\\?\Volume{1}\x)", R"(\\?\Volume{1}\\x\)", true},
    {"win_verbatim_text_case", kWindows, R"(\\?\Volume{1}\x)", R"(\\?\volume{1}\x)", false},
    {"win_verbatim_text_not_a_drive", kWindows, R"(\\?\C:x)", R"(\\?\c:x)", false},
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

template <typename Char>
void check_both_ways(const EqualityCase& c, std::string_view units) {
  const auto a = widen<Char>(c.a);
  const auto b = widen<Char>(c.b);
  harness::require_eq(paths_equal(a, b, c.flavor), c.equal, units);
  harness::require_eq(paths_equal(b, a, c.flavor), c.equal, std::string(units) + ", swapped");
}

}  // namespace

HARNESS_TABLE_TEST(paths_equal, kCases, const EqualityCase& c) {
  check_both_ways<char>(c, "bytes");
  check_both_ways<wchar_t>(c, "wide");
}
