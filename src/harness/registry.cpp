#include <algorithm>
#include <cstring>
#include <vector>

#include "harness/harness.hpp"

namespace harness {
namespace {

// A function-local table, so that registrations from any translation unit's static
// initialisers find it built; never destroyed, since a test that calls exit() runs the static
// destructors while other tests still read their rows.
std::vector<TestDescriptor>& registered() {
  static auto* const rows = new std::vector<TestDescriptor>;
  return *rows;
}

}  // namespace

namespace detail {

bool register_test(const TestDescriptor& row) {
  registered().push_back(row);
  return true;
}

}  // namespace detail

void run_registered_tests() {
  std::vector<TestDescriptor>& rows = registered();
  std::ranges::sort(rows, [](const TestDescriptor& a, const TestDescriptor& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  run_tests(rows.data(), rows.size());
}

}  // namespace harness
