// Whole numbers read from settings and options: all of the text, in range, or nothing.

#include "text/whole_number.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

// Each text is parsed at two widths, and a row holds the result wanted from each: wide for 64
// bits, narrow for 32. An empty optional means the parser must refuse the text at that width, so a
// row can show a number that fits one width and not the other.
struct WholeNumberCase {
  harness::RowName name;
  std::string_view text;
  std::optional<std::uint64_t> wide;
  std::optional<std::uint32_t> narrow;
};

// The limits come in pairs. 4294967295 is the largest 32-bit value, so 4294967296 still gives a
// wide result but no narrow one; 18446744073709551616 is one past the largest 64-bit value and
// gives neither.
const WholeNumberCase kWholeNumberCases[] = {
    {"zero", "0", 0, 0},
    {"plain", "42", 42, 42},
    {"leading_zeros", "007", 7, 7},
    {"narrow_maximum", "4294967295", 4294967295u, 4294967295u},
    {"past_narrow", "4294967296", 4294967296u, std::nullopt},
    {"wide_maximum", "18446744073709551615", 18446744073709551615u, std::nullopt},
    {"past_wide", "18446744073709551616", std::nullopt, std::nullopt},
    {"empty", "", std::nullopt, std::nullopt},
    {"minus_sign", "-1", std::nullopt, std::nullopt},
    {"plus_sign", "+1", std::nullopt, std::nullopt},
    {"space_before", " 1", std::nullopt, std::nullopt},
    {"space_after", "1 ", std::nullopt, std::nullopt},
    {"newline_after", "12\n", std::nullopt, std::nullopt},
    {"fraction", "1.5", std::nullopt, std::nullopt},
    {"hexadecimal", "0x10", std::nullopt, std::nullopt},
};

}  // namespace

HARNESS_TABLE_TEST(whole_number_takes_all_of_the_text_or_nothing, kWholeNumberCases,
                   const WholeNumberCase& c) {
  // The labels tell which width failed, since both checks share one row name.
  harness::expect_eq(text::whole_number<std::uint64_t>(c.text), c.wide, "64 bits");
  harness::expect_eq(text::whole_number<std::uint32_t>(c.text), c.narrow, "32 bits");
}
