// How many processors a process may use.

#include "platform/processors.hpp"

#include <optional>
#include <string_view>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"

#ifndef _WIN32
#include <sched.h>

#include "cpu_quota.hpp"
#endif

// Checks the processor count against the machine's, then, outside Windows, against a thread's
// affinity mask. The last two tests feed fixed strings to the helpers that read cgroup text, so
// they need no cgroup set up on the machine.
HARNESS_TEST(usable_processors_are_at_least_one_and_at_most_the_machines) {
  const unsigned usable = platform::usable_processors();
  HARNESS_REQUIRE(usable >= 1);
  // hardware_concurrency() returns 0 when it cannot tell, and the upper bound is then skipped.
  if (const unsigned machine = std::thread::hardware_concurrency(); machine != 0) {
    HARNESS_REQUIRE(usable <= machine);
  }
}

#ifndef _WIN32
// Affinity is a thread's own on Linux, so a thread pinned to one processor sees one, as a
// process started under `taskset -c N` does.
HARNESS_TEST(usable_processors_follow_the_cpu_affinity) {
  // Stays 0 if either affinity call fails, so the check after the join fails too.
  unsigned seen = 0;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
    // The mask may exclude processor 0, so the thread pins itself to the first one it is allowed.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (::sched_setaffinity(0, sizeof set, &set) == 0) seen = platform::usable_processors();
  });
  // Joining first makes the thread's write to `seen` visible here.
  pinned.join();
  harness::require_eq(seen, 1u, "processors seen by a thread pinned to one");
}

HARNESS_TEST(a_cgroup_cpu_quota_reads_as_processors_rounded_up) {
  struct Case {
    std::string_view cpu_max;
    std::optional<unsigned> processors;
  };
  // 150000 / 100000 is 1.5 and gives 2; 50000 / 100000 is 0.5 and gives 1. A missing, zero or
  // non-numeric field gives no count.
  const Case cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},      {"150000 100000\n", 2u},
      {"50000 100000\n", 1u},         {"400000 100000", 4u},        {"", std::nullopt},
      {"100000\n", std::nullopt},     {"x 100000\n", std::nullopt}, {"100000 0\n", std::nullopt},
      {"0 100000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    harness::require_eq(platform::detail::processors_of_cpu_max(c.cpu_max), c.processors,
                        c.cpu_max);
  }
}

HARNESS_TEST(the_unified_cgroup_is_found_among_a_processs_cgroup_lines) {
  using platform::detail::unified_cgroup_of;
  harness::require_eq(unified_cgroup_of("0::/user.slice/session-1.scope\n"),
                      std::optional<std::string_view>{"/user.slice/session-1.scope"});
  // The line starting "0::" is picked even when another comes first.
  harness::require_eq(unified_cgroup_of("12:cpu,cpuacct:/a\n0::/b\n"),
                      std::optional<std::string_view>{"/b"});
  harness::require_eq(unified_cgroup_of("12:cpu,cpuacct:/a\n"), std::optional<std::string_view>{});
}
#endif
