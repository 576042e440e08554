// The checks of docs/writing-tests.md, as the page quotes them.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

int parse_port(const std::string& text) {
  const int port = std::stoi(text);
  if (port <= 0 || port > 65535) throw std::out_of_range("port " + text + " is out of range");
  return port;
}

struct User {
  std::string name;
  int age;
};

}  // namespace

// example: checks
HARNESS_TEST(the_checks) {
  const std::vector<int> ids{3, 5, 8};
  harness::require_eq(ids.size(), 3u);
  harness::require_lt(ids.front(), ids.back(), "sorted");
  harness::require_ge(parse_port("80"), 1);
  harness::require_near(0.1 + 0.2, 0.3);  // within 100 units in the last place
  harness::require_near(1e-12, 0.0, {.absolute = 1e-9});
  harness::require_range_eq(ids, std::vector{3, 5, 8});
  harness::require_contains(ids, 5);
  harness::require_lacks(ids, 4);
  harness::require_throws<std::out_of_range>([] { parse_port("70000"); });
  harness::require_throws<std::out_of_range>([] { parse_port("0"); },
                                             harness::message_contains("port 0"));
  harness::require_nothrow([] { parse_port("443"); });
  const int x = 12;
  HARNESS_REQUIRE_THAT(x > 10);  // a failure would show both sides: "left: 12", "right: 10"
}
// end

// example: expect
HARNESS_TEST(every_wrong_field_is_reported) {
  const User user{"ada", 36};
  harness::expect_eq(user.name, "ada", "name");
  harness::expect_ge(user.age, 18, "age");
  HARNESS_EXPECT_THAT(user.name.size() == 3);
}
// end
