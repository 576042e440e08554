// Paths cross the Win32 boundary as UTF-16; these are their UTF-8 forms.

#include <filesystem>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/text.hpp"

// Checks path conversion in both directions: a surrogate without its partner becomes U+FFFD while
// its neighbours survive, a proper pair becomes one four-byte sequence, and valid UTF-8 returns
// unchanged.
HARNESS_TEST(path_to_utf8_replaces_unpaired_surrogates) {
  const std::wstring lone_high{L'a', wchar_t(0xD800), L'b'};
  const std::wstring lone_low{wchar_t(0xDC00)};
  const std::wstring pair{wchar_t(0xD83D), wchar_t(0xDE00)};  // U+1F600
  harness::require_eq(platform::path_to_utf8(lone_high),
                      "a\xEF\xBF\xBD"
                      "b",
                      "lone high");
  harness::require_eq(platform::path_to_utf8(lone_low), "\xEF\xBF\xBD", "lone low");
  harness::require_eq(platform::path_to_utf8(pair), "\xF0\x9F\x98\x80", "pair");
}

HARNESS_TEST(path_from_utf8_round_trips) {
  const std::string text = "C:\\gr\xC3\xBC\xC3\x9F\\\xF0\x9F\x98\x80.txt";
  const std::filesystem::path path = platform::path_from_utf8(text);
  // The drive and its backslash take 3 units, the next name 4, the second backslash 1, the emoji 2
  // as a surrogate pair, and the extension 4.
  harness::require_eq(path.native().size(), std::size_t{14}, "UTF-16 units");
  harness::require_eq(platform::path_to_utf8(path), text);
}
