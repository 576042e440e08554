/*
 * Decides whether two path texts name the same components without allocating or touching the file
 * system. Each text gets its own cursor, whose constructor settles prefix and root and leaves the
 * position just behind the prefix. The comparison checks prefixes, then roots, then pulls names
 * from both cursors in step until they differ or both run out. Narrow and wide texts share the
 * same templates, and every piece handed around is a view into the caller's text.
 */
#include "handoff/path_equality.hpp"

#include <cstddef>
#include <string_view>

namespace handoff {
namespace {

enum class PrefixKind { none, disk, verbatim_disk, unc, verbatim_unc, device, verbatim };

template <typename Char>
using View = std::basic_string_view<Char>;

template <typename Char>
struct Prefix {
  PrefixKind kind = PrefixKind::none;
  View<Char> first;   // drive letter, server, device name or verbatim text
  View<Char> second;  // share
};

template <typename Char>
bool starts_with_ascii(View<Char> text, std::string_view ascii) {
  if (text.size() < ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (text[i] != static_cast<Char>(ascii[i])) return false;
  }
  return true;
}

template <typename Char>
bool is_ascii_letter(Char c) {
  return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <typename Char>
Char ascii_upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <typename Char>
bool is_drive(View<Char> text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == Char(':');
}

template <typename Char>
bool prefixes_equal(const Prefix<Char>& a, const Prefix<Char>& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == PrefixKind::disk || a.kind == PrefixKind::verbatim_disk) {
    // Indexing is in range because both disk kinds are only ever built with a one-character
    // `first`.
    return ascii_upper(a.first[0]) == ascii_upper(b.first[0]);
  }
  return a.first == b.first && a.second == b.second;
}

// One path split into prefix and root up front; names come one at a time from next_name(), so
// comparing two paths needs no allocation.
template <typename Char>
class Components {
 public:
  Components(View<Char> path, PathFlavor flavor)
      : path_(path), windows_(flavor == PathFlavor::windows) {
    if (windows_) parse_windows_prefix();
    // Must run after the prefix is parsed, since it looks at the character where the prefix ends:
    // "C:\a" has a root, "C:a" has none. The separator is not consumed here; next_name() later
    // drops it as an empty name.
    has_root_ = (pos_ < path_.size() && is_separator(path_[pos_])) ||
                prefix_.kind == PrefixKind::unc || prefix_.kind == PrefixKind::verbatim_unc ||
                prefix_.kind == PrefixKind::device;
    keep_first_dot_ = prefix_.kind == PrefixKind::none && !has_root_;
  }

  const Prefix<Char>& prefix() const { return prefix_; }
  bool has_root() const { return has_root_; }

  /// The next name that counts as a component; false when there is none left.
  bool next_name(View<Char>& name) {
    while (pos_ < path_.size()) {
      // Position 0 means no prefix was taken and nothing has been read, so "./a" yields "." and
      // "a", while "a/./b" yields only "a" and "b".
      const bool first = pos_ == 0;
      const View<Char> candidate = name_at(pos_);
      pos_ += candidate.size() + 1;  // past the separator, or past the end
      if (candidate.empty()) continue;
      if (candidate.size() == 1 && candidate[0] == Char('.') && !verbatim_ &&
          !(first && keep_first_dot_)) {
        continue;
      }
      name = candidate;
      return true;
    }
    return false;
  }

 private:
  bool is_separator(Char c) const {
    if (!windows_) return c == Char('/');
    return c == Char('\\') || (!verbatim_ && c == Char('/'));
  }

  // The text from `from` up to the next separator (or the end).
  View<Char> name_at(std::size_t from) const {
    std::size_t end = from;
    while (end < path_.size() && !is_separator(path_[end])) ++end;
    // substr() throws when the start lies beyond the end, which would terminate the noexcept
    // callers, so such a start gives an empty view.
    return from < path_.size() ? path_.substr(from, end - from) : View<Char>{};
  }

  // Sets prefix_, verbatim_ and pos_ (the end of the prefix).
  void parse_windows_prefix() {
    // Tested before the general two-separator case, which would also match. Only backslashes count
    // here: "//?/C:/x" falls through and becomes a UNC prefix with server "?" and share "C:".
    if (starts_with_ascii(path_, R"(\\?\)")) {
      // Set before any name is cut, because is_separator() stops splitting on '/' once this is
      // true.
      verbatim_ = true;
      pos_ = 4;
      if (starts_with_ascii(path_.substr(pos_), R"(UNC\)")) {
        pos_ += 4;
        parse_server_and_share(PrefixKind::verbatim_unc);
        return;
      }
      const View<Char> text = name_at(pos_);
      pos_ += text.size();
      // The whole text must be the drive: "\\?\C:x" is kept as verbatim text "C:x" instead.
      if (text.size() == 2 && is_drive(text)) {
        prefix_ = {PrefixKind::verbatim_disk, text.substr(0, 1), {}};
      } else {
        prefix_ = {PrefixKind::verbatim, text, {}};
      }
    } else if (path_.size() >= 2 && is_separator(path_[0]) && is_separator(path_[1])) {
      if (path_.size() >= 4 && path_[2] == Char('.') && is_separator(path_[3])) {
        const View<Char> device = name_at(4);
        prefix_ = {PrefixKind::device, device, {}};
        pos_ = 4 + device.size();
      } else {
        pos_ = 2;
        parse_server_and_share(PrefixKind::unc);
        // "\\server" alone, or with an empty share, is no prefix: the path is rooted names.
        if (prefix_.first.empty() || prefix_.second.empty()) {
          // Rewinds what parse_server_and_share() consumed, so "\\server" is read again from the
          // start as a root and the name "server", equal to "\server".
          prefix_ = {};
          pos_ = 0;
        }
      }
    } else if (is_drive(path_)) {
      prefix_ = {PrefixKind::disk, path_.substr(0, 1), {}};
      pos_ = 2;
    }
  }

  void parse_server_and_share(PrefixKind kind) {
    const View<Char> server = name_at(pos_);
    pos_ += server.size();
    View<Char> share;
    if (pos_ < path_.size()) {
      // Skips the one separator after the server. For "\\srv\share\a" the server ends at 5, the
      // share spans 6 to 10, and pos_ stops at 11, on the separator that follows.
      share = name_at(pos_ + 1);
      pos_ += 1 + share.size();
    }
    prefix_ = {kind, server, share};
  }

  View<Char> path_;
  bool windows_;
  bool verbatim_ = false;
  Prefix<Char> prefix_;
  std::size_t pos_ = 0;
  bool has_root_ = false;
  bool keep_first_dot_ = false;
};

template <typename Char>
bool paths_equal_impl(View<Char> a, View<Char> b, PathFlavor flavor) {
  if (a == b) return true;
  Components<Char> left(a, flavor);
  Components<Char> right(b, flavor);
  if (!prefixes_equal(left.prefix(), right.prefix())) return false;
  // Names alone can't tell "/a" from "a", as the leading separator yields no name.
  if (left.has_root() != right.has_root()) return false;
  View<Char> left_name;
  View<Char> right_name;
  for (;;) {
    // Both cursors advance every round, even if one is exhausted, so a path that is merely a
    // leading part of the other is unequal.
    const bool has_left = left.next_name(left_name);
    const bool has_right = right.next_name(right_name);
    if (has_left != has_right) return false;
    if (!has_left) return true;
    if (left_name != right_name) return false;
  }
}

}  // namespace

bool paths_equal(std::string_view a, std::string_view b, PathFlavor flavor) noexcept {
  return paths_equal_impl(a, b, flavor);
}

bool paths_equal(std::wstring_view a, std::wstring_view b, PathFlavor flavor) noexcept {
  return paths_equal_impl(a, b, flavor);
}

}  // namespace handoff
