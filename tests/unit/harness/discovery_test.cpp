// harness_discover_tests seen from CTest: the odd-names suite, registered with a prefix, a
// suffix, extra arguments and properties, must reach CTest and then the suite with every name
// and argument exactly as written.

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "odd_names.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

// Asks CTest about the odd-names project in two ways. One test reads the JSON listing and compares
// each registered command and its properties with the rows of odd_names.hpp. The other lets CTest
// run them all, so the names must also survive the trip from CTest to the suite. Both go through
// run_ctest, which puts the test directory before the caller's arguments.
platform::ProcessResult run_ctest(std::vector<std::string> args) {
  args.insert(args.begin(), {"--test-dir", HARNESS_ODD_NAMES_CTEST_DIR});
  const platform::ProcessSpec spec{platform::path_from_utf8(HARNESS_CTEST_COMMAND), args, {}};
  return harness::step("run ctest", [&] { return platform::run_captured_whole(spec); });
}

// The listing gives properties as an array of name and value objects. A map makes the checks
// independent of their order, and a test without the array gets an empty map.
std::map<std::string, nlohmann::json> properties_of(const nlohmann::json& test) {
  std::map<std::string, nlohmann::json> properties;
  for (const auto& property : test.value("properties", nlohmann::json::array())) {
    properties[property.at("name").get<std::string>()] = property.at("value");
  }
  return properties;
}

}  // namespace

HARNESS_TEST(odd_names_are_registered_as_written) {
  const auto result = run_ctest({"--show-only=json-v1"});
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{0}, "ctest's status");
  const nlohmann::json listing = nlohmann::json::parse(result.stdout_bytes);

  std::map<std::string, nlohmann::json> registered;
  for (const auto& test : listing.at("tests")) {
    registered[test.at("name").get<std::string>()] = test;
  }
  std::vector<std::string_view> names(std::begin(kOddNames), std::end(kOddNames));
  names.push_back(kIgnoredOddName);
  // Equal sizes, together with the lookup of each name below, rule out extra tests as well as
  // absent ones.
  harness::require_eq(registered.size(), names.size(), "one CTest test per row");

  for (const std::string_view name : names) {
    const std::string ctest_name = "odd." + std::string(name) + " [suffix]";
    harness::require(registered.contains(ctest_name), "registered: " + ctest_name);
    const nlohmann::json& test = registered.at(ctest_name);
    const bool ignored = name == kIgnoredOddName;

    // Compared element by element, so the order counts too: extra arguments first, then the exact
    // name, then the flags that discovery adds. A name split or quoted on the way would change the
    // list.
    std::vector<std::string> command = {HARNESS_ODD_NAMES_SUITE, "--skip", kNeverMatches, "--exact",
                                        std::string(name)};
    if (ignored) command.push_back("--include-ignored");
    command.insert(command.end(), {"--skipped-exit-code", "77"});
    harness::require_eq(test.at("command").get<std::vector<std::string>>() == command, true,
                        "the command of " + ctest_name);

    auto properties = properties_of(test);
    const std::string labels = name == kTaggedOddName
                                   ? R"(["harness","odd names","second","tagged"])"
                                   : R"(["harness","odd names"])";
    // The text of the JSON is compared, so the labels must come in this order. Indexing the local
    // map with an absent name yields a JSON null, which fails the comparison with a readable
    // message.
    harness::require_eq(properties["LABELS"].dump(), labels, "the labels of " + ctest_name);
    harness::require(properties["TIMEOUT"] == nlohmann::json(60),
                     "the timeout of " + ctest_name + ": " + properties["TIMEOUT"].dump());
    // Tested by presence, for an ignored row alone may carry the property.
    harness::require_eq(properties.contains("DISABLED"), ignored, "disabled: " + ctest_name);
    harness::require(
        properties["SKIP_RETURN_CODE"] == nlohmann::json(77),
        "the skip status of " + ctest_name + ": " + properties["SKIP_RETURN_CODE"].dump());
  }
}

HARNESS_TEST(odd_names_pass_under_ctest) {
  // Without --no-tests=error, a directory in which nothing was registered could pass.
  const auto result = run_ctest({"--no-tests=error", "--output-on-failure"});
  harness::require_eq(result.exit_code, std::optional<std::int32_t>{0},
                      "ctest's status; its output:\n" + result.stdout_bytes);
}
