#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

struct ExtractCase {
  harness::RowName name;
  std::string_view manifest;
  // nullopt means no path is found, which differs from an empty path: the "path is empty" case
  // expects a present but empty view.
  std::optional<std::string_view> expected;
};

constexpr std::nullopt_t kNothing = std::nullopt;

const ExtractCase kCases[] = {
    {"valid_manifest",
     R"({"version":2,"plugins":{"zembra@varnet":[{"installPath":"/path/to/zembra","version":"1.8.5"}]}})",
     "/path/to/zembra"},
    {"other_plugin_only", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})",
     kNothing},
    {"no_plugins", R"({"version":2})", kNothing},
    {"plugins_is_an_array", R"({"plugins":[{"zembra@varnet":[{"installPath":"/x"}]}]})", kNothing},
    {"plugins_is_a_string", R"({"plugins":"zembra@varnet"})", kNothing},
    {"top_level_is_an_array", R"([{"plugins":{"zembra@varnet":[{"installPath":"/x"}]}}])",
     kNothing},
    {"top_level_is_a_string", R"("plugins")", kNothing},
    {"top_level_is_a_number", "2", kNothing},
    {"top_level_is_null", "null", kNothing},
    {"plugin_value_is_an_object", R"({"plugins":{"zembra@varnet":{"installPath":"/x"}}})",
     kNothing},
    {"plugin_value_is_a_string", R"({"plugins":{"zembra@varnet":"/x"}})", kNothing},
    {"plugin_value_is_null", R"({"plugins":{"zembra@varnet":null}})", kNothing},
    {"plugin_value_is_an_empty_array", R"({"plugins":{"zembra@varnet":[]}})", kNothing},
    {"first_record_is_not_an_object", R"({"plugins":{"zembra@varnet":["/x"]}})", kNothing},
    {"only_the_second_record_has_a_path",
     R"({"plugins":{"zembra@varnet":[{"version":"1"},{"installPath":"/second"}]}})", kNothing},
    {"first_record_wins",
     R"({"plugins":{"zembra@varnet":[{"installPath":"/a"},{"installPath":"/b"}]}})", "/a"},
    {"path_is_a_number", R"({"plugins":{"zembra@varnet":[{"installPath":7}]}})", kNothing},
    {"path_is_null", R"({"plugins":{"zembra@varnet":[{"installPath":null}]}})", kNothing},
    {"path_is_an_array", R"({"plugins":{"zembra@varnet":[{"installPath":["/x"]}]}})", kNothing},
    {"path_is_an_object", R"({"plugins":{"zembra@varnet":[{"installPath":{"p":"/x"}}]}})",
     kNothing},
    {"path_is_empty", R"({"plugins":{"zembra@varnet":[{"installPath":""}]}})", ""},
    {"plugins_key_case", R"({"Plugins":{"zembra@varnet":[{"installPath":"/x"}]}})", kNothing},
    {"plugin_id_case", R"({"plugins":{"Zembra@varnet":[{"installPath":"/x"}]}})", kNothing},
    {"path_key_case", R"({"plugins":{"zembra@varnet":[{"installpath":"/x"}]}})", kNothing},
    {"escaped_backslashes_decoded", R"({"plugins":{"zembra@varnet":[{"installPath":"C:\\x\\y"}]}})",
     R"(C:\x\y)"},
    {"escaped_key_decoded", R"({"plugins":{"zembra\u0040varnet":[{"install\u0050ath":"/x"}]}})",
     "/x"},
    {"extra_members_ignored",
     R"({"version":"odd","extra":[1,{}],"plugins":{"other@mp":7,"zembra@varnet":[)"
     R"({"scope":"user","version":null,"installPath":"/x","more":{"installPath":"/y"}},7]}})",
     "/x"},
};

// Malformed text makes json::parse throw inside the named step, so a broken table entry shows up
// under its own name, apart from a wrong extraction result.
nlohmann::json parse(std::string_view text, std::string_view name) {
  return harness::step("parse " + std::string{name},
                       [&] { return nlohmann::json::parse(text.begin(), text.end()); });
}

}  // namespace

HARNESS_TABLE_TEST(extract_install_path, kCases, const ExtractCase& c) {
  const nlohmann::json manifest = parse(c.manifest, "the manifest");
  harness::require_eq(handoff::extract_install_path(manifest), c.expected);
}

HARNESS_TEST(extract_install_path_views_the_document) {
  const nlohmann::json manifest =
      parse(R"({"plugins":{"zembra@varnet":[{"installPath":"/path/to/zembra"}]}})", "manifest");
  // get_ref yields a reference to the string held inside manifest. A get<std::string>() would copy
  // it, and the pointer comparison below would then fail.
  const std::string& stored = manifest.at("plugins")
                                  .at("zembra@varnet")
                                  .at(0)
                                  .at("installPath")
                                  .get_ref<const std::string&>();
  // found points into manifest, so manifest must outlive it and stay unmodified while it is used.
  const std::string_view found =
      harness::require_value(handoff::extract_install_path(manifest), "install path");
  // Comparing addresses tells a view from a copy with equal text. With the equal length checked
  // next, the view covers the whole stored string, here 15 characters.
  HARNESS_REQUIRE(found.data() == stored.data());
  harness::require_eq(found.size(), stored.size(), "length of the view");
}
