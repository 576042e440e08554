// Message names: they sort by time, never collide, and say who sent a message and when.

#include "vorn/message_name.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "vorn/inbox.hpp"

using namespace std::chrono_literals;

// Both a and b come from the same instant, so something besides the time has to tell them apart.
// One microsecond more must already sort behind both.
HARNESS_TEST(message_names_sort_by_time_and_never_collide) {
  const auto now = std::chrono::system_clock::now();
  const auto a = vorn::new_message_name(now);
  const auto b = vorn::new_message_name(now);
  const auto later = vorn::new_message_name(now + 1us);
  HARNESS_REQUIRE(a != b);
  HARNESS_REQUIRE(a < later && b < later);
  HARNESS_REQUIRE(vorn::is_message_name(a));
  // A name needs neither the padded time nor a sender to count as a message, so a file dropped in
  // by hand is accepted. Names that start with a dot are refused even with the right ending.
  for (const char* name : {"x.msg", "01-2-3.msg"}) HARNESS_REQUIRE(vorn::is_message_name(name));
  for (const char* name : {".msg", ".tmp-1-2", ".x.msg", "x.msg.tmp", "x.txt", "msg"}) {
    HARNESS_REQUIRE(!vorn::is_message_name(name));
  }
}

HARNESS_TEST(message_names_say_who_sent_them_and_when) {
  using namespace std::chrono;
  // This time has 16 digits, while the names below carry it padded to 17 with a leading zero. The
  // row "too few digits" drops that zero and must yield no time.
  const system_clock::time_point when{microseconds{1'799'037'546'312'085}};
  struct Case {
    const char* name;
    std::string message;
    std::optional<system_clock::time_point> sent;
    std::optional<std::string> sender;
  };
  // A time that can be read is kept even when the sender after it cannot. For the row past the
  // range, a 64-bit clock in nanoseconds ends near 9.2e18, and 99999999999999999 microseconds
  // would need about 1e20.
  const Case cases[] = {
      {"sent by alice", vorn::new_message_name(when, "alice"), when, "alice"},
      {"no sender", vorn::new_message_name(when), when, std::nullopt},
      {"id with dots and dashes", vorn::new_message_name(when, "a.b-c_d"), when, "a.b-c_d"},
      {"set aside beside a twin", "01799037546312085+bob+42-0123456789abcdef-1.msg", when, "bob"},
      {"the epoch", "00000000000000000-1-2.msg", system_clock::time_point{}, std::nullopt},
      {"dropped in by hand", "host-1767500000.msg", std::nullopt, std::nullopt},
      {"too few digits", "1799037546312085+bob+1-2.msg", std::nullopt, std::nullopt},
      {"no mark after the time", "01799037546312085x1-2.msg", std::nullopt, std::nullopt},
      {"past the clock's range", "99999999999999999+bob+1-2.msg", std::nullopt, std::nullopt},
      {"sender not an id", "01799037546312085+.x+1-2.msg", when, std::nullopt},
      {"sender never closed", "01799037546312085+bob.msg", when, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto origin = vorn::message_origin(c.message);
    // Both must agree on whether there is a time before the two are dereferenced below.
    harness::require_eq(origin.sent.has_value(), c.sent.has_value(), c.name);
    if (c.sent) {
      harness::require_eq(origin.sent->time_since_epoch().count(),
                          c.sent->time_since_epoch().count(), c.name);
    }
    // The parentheses are not allowed in an id, so "(none)" cannot be mistaken for a sender.
    harness::require_eq(origin.sender.value_or("(none)"), c.sender.value_or("(none)"), c.name);
  }
  // Names sort by time whoever sent them, as the inbox delivers in name order.
  HARNESS_REQUIRE(vorn::new_message_name(when, "zed") < vorn::new_message_name(when + 1us));
  // The mark after the time is '+' with a sender and '-' without, and '+' sorts first. Trying the
  // sender on either side shows that the time decides before the mark does.
  HARNESS_REQUIRE(vorn::new_message_name(when) < vorn::new_message_name(when + 1us, "alice"));
}
