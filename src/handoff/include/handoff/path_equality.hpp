#pragma once
// Path equality, component by component, in the POSIX and the Windows flavour.

#include <string_view>

namespace handoff {

/// Which platform's rules split and compare a path.
enum class PathFlavor { posix, windows };

/// The flavour of the platform this was built for.
inline constexpr PathFlavor kNativeFlavor =
#ifdef _WIN32
    PathFlavor::windows;
#else
    PathFlavor::posix;
#endif

/// Whether two paths have equal component lists; the file system is never touched.
///
/// A path splits into an optional prefix, an optional root and names. POSIX has no prefix, a
/// root when the path begins with '/', and separates names on '/' only. Windows knows the
/// prefixes "C:" (drive), "\\server\share" (UNC), "\\.\NAME" (device), and the verbatim forms
/// "\\?\C:" (verbatim drive), "\\?\UNC\server\share" (verbatim UNC) and "\\?\text"; it separates
/// on '/' and '\', except in a verbatim path, which separates on '\' only. A root is present
/// when a separator follows the prefix or begins the path; a UNC (plain or verbatim) or device
/// prefix carries one even without a separator.
///
/// Empty names (doubled or trailing separators) are dropped, and so are "." names, except the
/// first name of a path with neither prefix nor root and every name of a verbatim path. ".." is
/// an ordinary name. Prefixes compare by kind and content, drive letters without regard to
/// ASCII case (a verbatim drive never equals a plain one); the root by presence; names byte for
/// byte, case included. Identical texts are always equal. Works on a path's native units:
/// bytes, or UTF-16 code units on Windows.
bool paths_equal(std::string_view a, std::string_view b, PathFlavor flavor) noexcept;
bool paths_equal(std::wstring_view a, std::wstring_view b, PathFlavor flavor) noexcept;

}  // namespace handoff
