// A consumer's suite: HARNESS_TEST with the harness's own main, against the handoff library.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"

HARNESS_TEST(install_path_is_read_from_the_manifest) {
  const auto manifest =
      nlohmann::json::parse(R"({"plugins":{"zembra@varnet":[{"installPath":"/opt/z"}]}})");
  harness::require_eq(handoff::extract_install_path(manifest),
                      std::optional<std::string_view>("/opt/z"));
}

HARNESS_TEST(a_manifest_without_the_plugin_has_no_install_path) {
  HARNESS_REQUIRE(!handoff::extract_install_path(nlohmann::json::object()));
}
