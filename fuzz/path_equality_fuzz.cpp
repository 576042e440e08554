// Pairs of arbitrary paths through path equality, in both flavours and both character types:
// never crashes, is reflexive and symmetric, ignores the empty and "." names that its rule drops,
// and notices one more name that the rule keeps.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "handoff/path_equality.hpp"

namespace {

using handoff::PathFlavor;

// Where names may certainly be added to a path: right after a separator that ends a name (or a
// drive, whose root it then is), beyond anything that could be a prefix.
struct Layout {
  bool verbatim = false;                     // keeps its "." names
  std::vector<std::size_t> free_separators;  // positions, in order
};

Layout layout_of(std::string_view path, PathFlavor flavor) {
  const bool windows = flavor == PathFlavor::windows;
  Layout layout;
  layout.verbatim = windows && path.starts_with(R"(\\?\)");
  const auto is_separator = [&](char c) {
    return c == '\\' ? windows : c == '/' && !layout.verbatim;
  };
  // A Windows path opening with two separators may carry a prefix and root up to its fourth
  // separator ("\\server\share\", "\\.\NAME\", "\\?\C:\"), a verbatim UNC path up to its
  // sixth; nothing goes before that.
  std::size_t first_free = 0;
  if (layout.verbatim && path.starts_with(R"(\\?\UNC\)")) {
    first_free = 6;
  } else if (windows && path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    first_free = 4;
  }
  std::size_t seen = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!is_separator(path[i])) continue;
    if (seen++ >= first_free && i > 0 && !is_separator(path[i - 1])) {
      layout.free_separators.push_back(i);
    }
  }
  return layout;
}

// `path` with `insert(separator position)` put after each free separator.
template <typename Insert>
std::string with_inserted(std::string_view path, const std::vector<std::size_t>& at,
                          Insert insert) {
  std::string out;
  std::size_t from = 0;
  for (const std::size_t separator : at) {
    out.append(path.substr(from, separator + 1 - from));
    out += insert(separator);
    from = separator + 1;
  }
  out.append(path.substr(from));
  return out;
}

// The path with dropped names added: `pattern` picks what follows each free separator: nothing,
// the separator again, or "." and the separator (not in a verbatim path).
std::string with_dropped_names(std::string_view path, const Layout& layout, unsigned pattern) {
  return with_inserted(path, layout.free_separators, [&](std::size_t at) -> std::string {
    switch ((pattern + at) % 3) {
      case 1:
        return {path[at]};
      case 2:
        return layout.verbatim ? std::string{} : std::string{'.', path[at]};
      default:
        return {};
    }
  });
}

// The path with one name more that the rule keeps, when a place for it is certain: a "." in a
// verbatim path or "x" elsewhere after the first free separator, or a leading "." in a relative
// path whose first name is something else.
std::optional<std::string> with_kept_name(std::string_view path, PathFlavor flavor,
                                          const Layout& layout) {
  if (!layout.free_separators.empty()) {
    const std::vector<std::size_t> first{layout.free_separators.front()};
    return with_inserted(path, first, [&](std::size_t at) {
      return std::string{layout.verbatim ? '.' : 'x', path[at]};
    });
  }
  const bool windows = flavor == PathFlavor::windows;
  const auto starts_with_separator = [&](std::string_view text) {
    return text.starts_with('/') || (windows && text.starts_with('\\'));
  };
  const bool may_have_prefix = windows && path.size() >= 2 && path[1] == ':';
  const bool relative = !starts_with_separator(path) && !may_have_prefix;
  const bool dot_first =
      path == "." || (path.starts_with('.') && starts_with_separator(path.substr(1)));
  if (!relative || dot_first) return std::nullopt;
  return "./" + std::string{path};
}

// Bytes as code units of the same value: the wide comparison must then agree with the narrow.
std::wstring widen(std::string_view text) {
  std::wstring wide;
  for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

void check_pair(std::string_view a, std::string_view b, PathFlavor flavor, unsigned pattern) {
  const bool equal = handoff::paths_equal(a, b, flavor);
  fuzz::require(handoff::paths_equal(a, a, flavor), "reflexive");
  fuzz::require(handoff::paths_equal(b, a, flavor) == equal, "symmetric");
  fuzz::require(handoff::paths_equal(widen(a), widen(b), flavor) == equal, "wide and narrow agree");

  const Layout layout = layout_of(a, flavor);
  const std::string noisy = with_dropped_names(a, layout, pattern);
  fuzz::require(handoff::paths_equal(a, noisy, flavor), "equal to itself with dropped names");
  fuzz::require(handoff::paths_equal(noisy, a, flavor), "dropped names, other way round");
  fuzz::require(handoff::paths_equal(noisy, b, flavor) == equal,
                "dropped names change no comparison");
  fuzz::require(handoff::paths_equal(widen(noisy), widen(a), flavor),
                "wide: equal to itself with dropped names");

  if (const auto longer = with_kept_name(a, flavor, layout)) {
    fuzz::require(!handoff::paths_equal(a, *longer, flavor), "one kept name more differs");
    fuzz::require(!handoff::paths_equal(widen(*longer), widen(a), flavor),
                  "wide: one kept name more differs");
  }
}

}  // namespace

// The first byte picks the flavour and the noise pattern; the rest is two paths split at the
// first NUL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const PathFlavor flavor = (data[0] & 1) != 0 ? PathFlavor::windows : PathFlavor::posix;
  const unsigned pattern = data[0] >> 1;
  const auto parts = fuzz::split_at_nul(fuzz::as_text(data + 1, size - 1));
  const std::string_view a = parts[0];
  const std::string_view b = parts.size() > 1 ? parts[1] : std::string_view{};
  check_pair(a, b, flavor, pattern);
  return 0;
}
