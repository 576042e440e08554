/*
 * Checks how handoff::extract_install_path finds the install path in a parsed plugin manifest. One
 * test runs a table of manifests, from well formed to wrongly shaped, and compares each result
 * with the expected one. The other checks that the result is a view into the JSON document and not
 * a copy. Both get their document from parse, so the function under test sees parsed JSON and not
 * text.
 */
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

struct ExtractCase {
  const char* name;
  std::string_view manifest;
  // nullopt means no path is found, which differs from an empty path: the "path is empty" case
  // expects a present but empty view.
  std::optional<std::string_view> expected;
};

constexpr std::nullopt_t kNothing = std::nullopt;

const ExtractCase kCases[] = {
    {"valid manifest",
     R"({"version":2,"plugins":{"zembra@varnet":[{"installPath":"/path/to/zembra","version":"1.8.5"}]}})",
     "/path/to/zembra"},
    {"other plugin only", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})",
     kNothing},
    {"no plugins", R"({"version":2})", kNothing},
    {"plugins is an array", R"({"plugins":[{"zembra@varnet":[{"installPath":"/x"}]}]})", kNothing},
    {"plugins is a string", R"({"plugins":"zembra@varnet"})", kNothing},
    {"top level is an array", R"([{"plugins":{"zembra@varnet":[{"installPath":"/x"}]}}])",
     kNothing},
    {"top level is a string", R"("plugins")", kNothing},
    {"top level is a number", "2", kNothing},
    {"top level is null", "null", kNothing},
    {"plugin value is an object", R"({"plugins":{"zembra@varnet":{"installPath":"/x"}}})",
     kNothing},
    {"plugin value is a string", R"({"plugins":{"zembra@varnet":"/x"}})", kNothing},
    {"plugin value is null", R"({"plugins":{"zembra@varnet":null}})", kNothing},
    {"plugin value is an empty array", R"({"plugins":{"zembra@varnet":[]}})", kNothing},
    {"first record is not an object", R"({"plugins":{"zembra@varnet":["/x"]}})", kNothing},
    {"only the second record has a path",
     R"({"plugins":{"zembra@varnet":[{"version":"1"},{"installPath":"/second"}]}})", kNothing},
    {"first record wins",
     R"({"plugins":{"zembra@varnet":[{"installPath":"/a"},{"installPath":"/b"}]}})", "/a"},
    {"path is a number", R"({"plugins":{"zembra@varnet":[{"installPath":7}]}})", kNothing},
    {"path is null", R"({"plugins":{"zembra@varnet":[{"installPath":null}]}})", kNothing},
    {"path is an array", R"({"plugins":{"zembra@varnet":[{"installPath":["/x"]}]}})", kNothing},
    {"path is an object", R"({"plugins":{"zembra@varnet":[{"installPath":{"p":"/x"}}]}})",
     kNothing},
    {"path is empty", R"({"plugins":{"zembra@varnet":[{"installPath":""}]}})", ""},
    {"plugins key case", R"({"Plugins":{"zembra@varnet":[{"installPath":"/x"}]}})", kNothing},
    {"plugin id case", R"({"plugins":{"Zembra@varnet":[{"installPath":"/x"}]}})", kNothing},
    {"path key case", R"({"plugins":{"zembra@varnet":[{"installpath":"/x"}]}})", kNothing},
    {"escaped backslashes decoded", R"({"plugins":{"zembra@varnet":[{"installPath":"C:\\x\\y"}]}})",
     R"(C:\x\y)"},
    {"escaped key decoded", R"({"plugins":{"zembra\u0040varnet":[{"install\u0050ath":"/x"}]}})",
     "/x"},
    {"extra members ignored",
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

HARNESS_TEST(extract_install_path_cases) {
  for (const auto& c : kCases) {
    const nlohmann::json manifest = parse(c.manifest, c.name);
    harness::require_eq(handoff::extract_install_path(manifest), c.expected, c.name);
  }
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
