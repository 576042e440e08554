/*
 * Converts paths between UTF-16 and UTF-8, with one strict variant that refuses names the
 * conversion would alter.
 */
#include "platform/text.hpp"
#include "win32_support.hpp"

namespace platform {

std::string path_to_utf8(const std::filesystem::path& path) {
  return win32::to_utf8(path.native());
}

std::optional<std::string> exact_name_text(const std::filesystem::path& name) {
  auto text = win32::to_utf8(name.native());
  // An unpaired surrogate becomes U+FFFD, so it fails this round trip.
  if (win32::to_wide(text) != name.native()) return std::nullopt;
  return text;
}

std::filesystem::path path_from_utf8(std::string_view text) { return win32::to_wide(text); }

}  // namespace platform
