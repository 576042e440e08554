// How values read in reports, and the extension point, as docs/writing-tests.md quotes them.

#include <string>

#include "harness/check.hpp"
#include "harness/describe.hpp"
#include "harness/harness.hpp"

// example: extension point
namespace shop {

struct Money {
  long cents;
  bool operator==(const Money&) const = default;
};

// Found by argument-dependent lookup: failed checks on Money show "12.50 EUR".
std::string harness_describe(const Money& money) {
  return std::to_string(money.cents / 100) + "." + std::to_string(money.cents % 100) + " EUR";
}

enum class Size { small, large };
// An enum with a to_string in its namespace reads by that name.
const char* to_string(Size size) { return size == Size::small ? "small" : "large"; }

}  // namespace shop

HARNESS_TEST(money_reads_as_an_amount) {
  harness::require_eq(harness::describe(shop::Money{1250}), "12.50 EUR");
  harness::require_eq(harness::describe(shop::Size::large), "large");
}
// end
