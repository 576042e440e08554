// A suite that uses suites, tags and tables, for vocabulary_test to list, select and run as a
// child. The row "refuses_letters" of parse_number fails on purpose.

#include <charconv>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

int number_of(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : -1;
}

struct NumberCase {
  harness::RowName name;
  std::string_view input;
  int expected;
};

const NumberCase kNumberCases[] = {
    {"plain", "12", 12},
    {"na\u00efve", "7", 7},
    {"refuses_letters", "x1", 1},
};

}  // namespace

HARNESS_SUITE(parsing) {
  HARNESS_TEST(accepts_digits, "fast") { harness::require_eq(number_of("42"), 42); }
  HARNESS_TEST(refuses_signs) { harness::require_eq(number_of("+1"), -1); }
}

// A suite whose name begins with the other's: "parsing::" must not select it.
HARNESS_SUITE(parsing_more) {
  HARNESS_TEST(accepts_zero) { harness::require_eq(number_of("0"), 0); }
}

HARNESS_TEST(tagged_slow, "slow", "fs") {}

HARNESS_TEST(untagged) {}

HARNESS_TABLE_TEST(parse_number, kNumberCases, const NumberCase& c, "table") {
  harness::require_eq(number_of(c.input), c.expected, "parsed value");
}
