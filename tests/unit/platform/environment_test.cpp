// Environment variables as UTF-8, read by the child program (child.cpp) from what we set.

#include "platform/environment.hpp"

#include <string>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"

HARNESS_TEST(environment_variable_reads_values_as_utf8) {
  const std::string kName = "VORN_PLATFORM_TEST_VALUE";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string lookup;
    std::string reported;
  };
  const Case cases[] = {
      // Beyond any one ANSI code page: a narrow getenv on Windows would garble it.
      {"non-ASCII value",
       {{kName, "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80"}},
       kName,
       "[gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80]"},
      {"plain value", {{kName, "a = b"}}, kName, "[a = b]"},
      {"empty value", {{kName, ""}}, kName, "[]"},
      {"unset", {}, kName, "unset"},
      {"empty name", {}, "", "unset"},
      {"name with '='", {{kName, "x"}}, kName + "=x", "unset"},
  };
  for (const auto& c : cases) {
    const auto result = harness::step("failed to run the child", [&] {
      return platform::run_captured_whole({VORN_TEST_CHILD, {"getenv", c.lookup}, c.env});
    });
    harness::require_eq(result.stdout_bytes, c.reported, c.name);
  }
}
