// A consumer's suite: HARNESS_TEST with the harness's own main, against the handoff library, and
// a table test whose rows carry a tag, which CTest must see as a label.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

HARNESS_TEST(install_path_is_read_from_the_manifest) {
  const auto manifest =
      nlohmann::json::parse(R"({"plugins":{"zembra@varnet":[{"installPath":"/opt/z"}]}})");
  harness::require_eq(handoff::extract_install_path(manifest),
                      std::optional<std::string_view>("/opt/z"));
}

HARNESS_TEST(a_manifest_without_the_plugin_has_no_install_path) {
  HARNESS_REQUIRE(!handoff::extract_install_path(nlohmann::json::object()));
}

namespace {

struct PluginCase {
  harness::RowName name;
  std::string_view manifest;
  std::optional<std::string_view> install_path;
};

const PluginCase kPluginCases[] = {
    {"first_record", R"({"plugins":{"zembra@varnet":[{"installPath":"/a"},{"installPath":"/b"}]}})",
     "/a"},
    {"no_records", R"({"plugins":{"zembra@varnet":[]}})", std::nullopt},
};

}  // namespace

HARNESS_TABLE_TEST(install_path_of, kPluginCases, const PluginCase& c, "manifest") {
  harness::require_eq(handoff::extract_install_path(nlohmann::json::parse(c.manifest)),
                      c.install_path);
}
