/*
 * Writes the selected jobs to a stream in the shape `options.format` picks, without running them.
 * The GoogleTest branch comes first and returns, then the plain one for every other format but
 * JSON, so the code at the end deals with JSON alone.
 */
#include "listing.hpp"

#include <ostream>
#include <utility>

#include "gtest_style.hpp"
#include "json_text.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"

namespace harness {

void list_tests(std::span<const Job> jobs, const Options& options, std::ostream& out) {
  if (options.format == Format::gtest) {
    // `options.gtest` may be unset here; the suite name handed on is then empty.
    const std::string suite = options.gtest ? options.gtest->default_suite : "";
    list_gtest_tests(jobs, suite, out);
    if (!options.junit_path.empty()) {
      platform::replace_file(platform::path_from_utf8(options.junit_path),
                             gtest_listing_xml(jobs, suite));
    }
    return;
  }
  if (options.format != Format::json) {
    for (const Job& job : jobs) out << job.test->name << '\n';
    return;
  }
  Json tests = Json::array();
  for (const Job& job : jobs) {
    const TestDescriptor& test = *job.test;
    Json entry = Json::object({
        {"name", test.name},
        {"kind", test.kind == TestKind::unit ? "unit" : "integration"},
        {"ignored", test.ignored},
        {"file", test.source_file != nullptr ? test.source_file : ""},
        {"line", test.start_line},
        {"column", test.start_column},
        {"end_line", test.end_line},
        {"end_column", test.end_column},
    });
    // Only where there are some, so that a listing without tags reads as it always has.
    if (test.tags != nullptr) entry.add("tags", tags_of(test));
    tests.push(std::move(entry));
  }
  // The array is written in one piece after the loop, so no jobs still gives valid JSON, `[]`.
  out << json_text(tests, 2) << '\n';
}

}  // namespace harness
