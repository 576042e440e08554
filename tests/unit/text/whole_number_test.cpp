// Whole numbers read from settings and options: all of the text, in range, or nothing.

#include "text/whole_number.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"

// Each text is parsed once at 64 bits and once at 32, and both results are compared with the
// table, so a number that fits only the wider type must come back empty from the narrower one.
HARNESS_TEST(whole_number_takes_all_of_the_text_or_nothing) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> wide;
    std::optional<std::uint32_t> narrow;
  };
  // 4294967295 is 2^32 - 1 and fits both widths, while 4294967296 fits only the wider.
  // 18446744073709551616 is 2^64, one past the widest, and must give nothing rather than wrap to
  // 0.
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"12\n", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    harness::require_eq(text::whole_number<std::uint64_t>(c.text), c.wide, c.text);
    harness::require_eq(text::whole_number<std::uint32_t>(c.text), c.narrow, c.text);
  }
}
