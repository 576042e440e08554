// A suite whose tests have the names of odd_names.hpp; each passes. discovery_test reads how
// CTest registered them and runs them through CTest.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "odd_names.hpp"
#include "platform/command_line.hpp"

namespace {

void passes() {}

harness::TestDescriptor row(std::string_view name, bool ignored) {
  return {name.data(),
          ignored,
          ignored ? "ignored on purpose" : nullptr,
          "tests/unit/harness/odd_names_suite.cpp",
          1,
          1,
          1,
          1,
          {},
          harness::TestKind::unit,
          &harness::adapt<&passes>,
          name == kTaggedOddName ? kOddNameTags : nullptr};
}

}  // namespace

int main() {
  // CTest runs each test as `--exact NAME`: a NAME that is none of ours arrived mangled, and
  // would otherwise select nothing and pass.
  const std::vector<std::string> args = platform::command_line_arguments();
  const auto exact = std::ranges::find(args, "--exact");
  if (exact != args.end() && std::next(exact) != args.end() &&
      std::ranges::find(kOddNames, *std::next(exact)) == std::end(kOddNames) &&
      *std::next(exact) != kIgnoredOddName) {
    std::fprintf(stderr, "not one of the names: [%s]\n", std::next(exact)->c_str());
    return EXIT_FAILURE;
  }
  std::vector<harness::TestDescriptor> rows;
  for (const std::string_view name : kOddNames) rows.push_back(row(name, false));
  rows.push_back(row(kIgnoredOddName, true));
  harness::run_tests(rows.data(), rows.size());
}
