#pragma once
// Path equality, component by component, in the POSIX and the Windows flavour.

#include <string_view>

namespace handoff {

enum class PathFlavor { posix, windows };

/// The flavour of the platform this was built for.
inline constexpr PathFlavor kNativeFlavor =
#ifdef _WIN32
    PathFlavor::windows;
#else
    PathFlavor::posix;
#endif

/// Whether two paths have equal component lists: prefix (Windows: drive, UNC share, device,
/// verbatim forms; a drive letter compared without case, a verbatim drive never equal to a
/// plain one), root by presence, then names byte for byte. Empty names and "." names are
/// dropped, except a leading "." of a path with neither prefix nor root, and every name of a
/// verbatim path; ".." is an ordinary name. Windows separates on '/' and '\' (verbatim paths:
/// '\' only), POSIX on '/' only. Works on a path's native units: bytes, or UTF-16 on Windows.
bool paths_equal(std::string_view a, std::string_view b, PathFlavor flavor);
bool paths_equal(std::wstring_view a, std::wstring_view b, PathFlavor flavor);

}  // namespace handoff
