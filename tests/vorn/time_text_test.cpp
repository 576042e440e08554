// Times as the messenger writes them.

#include "vorn/time_text.hpp"

#include <chrono>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"

using namespace std::chrono_literals;

HARNESS_TEST(utc_timestamp_is_whole_seconds_in_utc) {
  const std::chrono::sys_days day = std::chrono::year{2026} / 4 / 19;
  // The 999ms would give 13:04:06 if rounded, so the expected 05 shows the fraction is dropped;
  // 4min and 5s check zero padding.
  harness::require_eq(vorn::utc_timestamp(day + 13h + 4min + 5s + 999ms),
                      std::string{"2026-04-19T13:04:05Z"});
}
