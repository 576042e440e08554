// Paths as UTF-8 text.

#include "platform/text.hpp"

#include <filesystem>
#include <string>
#include <type_traits>

#include "harness/check.hpp"
#include "harness/harness.hpp"

HARNESS_TEST(paths_convert_to_and_from_utf8) {
  const std::string text = "dir/\xC3\xBC file.txt";
  HARNESS_REQUIRE(platform::path_from_utf8(text).native() ==
                  std::filesystem::path(u8"dir/\u00FC file.txt").native());
  harness::require_eq(platform::path_to_utf8(platform::path_from_utf8(text)), text);
  // Only a narrow path can hold bytes that are not UTF-8; text_win32_test covers the UTF-16
  // counterpart, an unpaired surrogate.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    harness::require_eq(platform::path_to_utf8(std::filesystem::path("bad\xFF/name")),
                        "bad\xEF\xBF\xBD/name");  // U+FFFD
  }
}
