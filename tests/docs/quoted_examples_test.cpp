// Every code block of docs/writing-tests.md and of the README that says which example it shows
// ("<!-- example: NAME -->" above it) must be that example as it stands in this directory,
// between "// example: NAME" and "// end", so that the page shows code that compiles and passes.

#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"

namespace {

std::filesystem::path in_root(const char* relative) {
  return platform::path_from_utf8(HARNESS_SOURCE_ROOT) / platform::path_from_utf8(relative);
}

// The text between `open` and `close` after `from`; empty when there is none.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
  const auto begin = text.find(open, from);
  if (begin == std::string::npos) return {};
  const auto end = text.find(close, begin + open.size());
  if (end == std::string::npos) return {};
  return text.substr(begin + open.size(), end - begin - open.size());
}

struct QuotingPage {
  harness::RowName name;
  const char* path;
};

const QuotingPage kPages[] = {{"writing_tests", "docs/writing-tests.md"}, {"readme", "README.md"}};

}  // namespace

HARNESS_TABLE_TEST(the_page_quotes_the_examples_as_they_are, kPages, const QuotingPage& p) {
  const std::string page = test_support::read_file(in_root(p.path));
  std::string sources;
  for (const char* file :
       {"tests/docs/first_test.cpp", "tests/docs/checks_test.cpp", "tests/docs/values_test.cpp",
        "tests/docs/suites_tables_fixtures_test.cpp", "tests/docs/own_main_test.cpp"}) {
    sources += test_support::read_file(in_root(file));
  }
  std::size_t quoted = 0;
  for (auto at = page.find("<!-- example: "); at != std::string::npos;
       at = page.find("<!-- example: ", at + 1)) {
    const std::string name = between(page, "<!-- example: ", " -->", at);
    const std::string block = between(page, "```cpp\n", "```\n", at);
    const std::string example = between(sources, "// example: " + name + "\n", "// end\n");
    harness::expect(!example.empty(), "the example " + name + " is in tests/docs");
    harness::expect_eq(block, example, name);
    ++quoted;
  }
  harness::require_gt(quoted, 0u, "examples the page quotes");
}
