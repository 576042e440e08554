// The listener record in-process: the layout seeded by hand, and what does not parse.

#include "vorn/listener_record.hpp"

#include <cstdint>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"

HARNESS_TEST(listener_record_reads_the_seeded_layout_and_round_trips) {
  const auto seeded = vorn::ListenerRecord::parse(
      R"({"vorn_id":"x","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4294967295,)"
      R"("session_id":"test","state":"listener"})");
  const auto& record = harness::require_value(seeded, "seeded record");
  harness::require_eq(record.pid, std::uint32_t{4294967295u});
  harness::require_eq(record.session_id, std::string{"test"});
  harness::require_eq(record.heartbeat, std::string{});

  auto copy = record;
  copy.state = vorn::kStateStopped;
  copy.heartbeat = "2026-04-19T00:01:00Z";
  const auto text = copy.to_json();
  HARNESS_REQUIRE(text.starts_with(R"({"vorn_id":"x","started":)"));
  HARNESS_REQUIRE(text.find('\n') == std::string::npos);
  const auto back = harness::require_value(vorn::ListenerRecord::parse(text), "round trip");
  harness::require_eq(back.state, std::string{"stopped"});
  harness::require_eq(back.heartbeat, copy.heartbeat);
  harness::require_eq(back.pid, copy.pid);

  for (const char* bad : {"", "NOT JSON", "[]", R"({"vorn_id":"x"})", R"({"vorn_id":"x","pid":-1})",
                          R"({"vorn_id":"x","pid":"12"})", R"({"vorn_id":"x","pid":4294967296})",
                          R"({"vorn_id":7,"pid":1})", R"({"pid":1})"}) {
    HARNESS_REQUIRE(!vorn::ListenerRecord::parse(bad).has_value());
  }
}
