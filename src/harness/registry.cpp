#include <algorithm>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace harness {
namespace {

// A function-local table, so that registrations from any translation unit's static
// initialisers find it built; never destroyed, since a test that calls exit() runs the static
// destructors while other tests still read their rows.
std::vector<TestDescriptor>& registered() {
  static auto* const rows = new std::vector<TestDescriptor>;
  return *rows;
}

// The names and tag lists the rows point at: a deque never moves what it holds.
const char* keep(std::string text) {
  static auto* const texts = new std::deque<std::string>;
  return texts->emplace_back(std::move(text)).c_str();
}

}  // namespace

namespace detail {
namespace {

// The row of the test `name` at `site`, the span of whose name the listing gives.
TestDescriptor make_row(const char* name, const TestSite& site, TestBody body,
                        std::initializer_list<Tag> tags) {
  const auto end_column = site.column + static_cast<unsigned>(std::strlen(site.name));
  return {name,      false,      nullptr, site.file,      site.line, site.column,
          site.line, end_column, {},      TestKind::unit, body,      stored_tags(tags)};
}

}  // namespace

bool register_test(const TestDescriptor& row) {
  registered().push_back(row);
  return true;
}

const char* stored_name(const TestSite& site, std::string_view row) {
  // A plain test's name is the macro's literal already: nothing to build or keep.
  if (site.suite == nullptr && row.empty()) return site.name;
  std::string name = site.suite != nullptr ? std::string(site.suite) + "::" : std::string();
  name += site.name;
  if (!row.empty()) name.append("/").append(row);
  return keep(std::move(name));
}

const char* stored_tags(std::initializer_list<Tag> tags) {
  if (tags.size() == 0) return nullptr;
  std::string joined;
  for (const Tag& tag : tags) joined.append(joined.empty() ? "" : ",").append(tag.text);
  return keep(std::move(joined));
}

bool register_test(const TestSite& site, bool ignored, const char* reason, TestBody body,
                   std::initializer_list<Tag> tags) {
  TestDescriptor row = make_row(stored_name(site), site, body, tags);
  row.ignored = ignored;
  row.ignore_reason = reason;
  return register_test(row);
}

bool register_row(const TestSite& site, const RowName& row_name, TestBody body,
                  std::initializer_list<Tag> tags) {
  TestDescriptor row = make_row(stored_name(site, row_name.text()), site, body, tags);
  // The place of the row's name in the table, quotes included.
  const std::source_location& where = row_name.where();
  row.source_file = where.file_name();
  row.start_line = row.end_line = where.line();
  row.start_column = where.column();
  row.end_column = where.column() + static_cast<unsigned>(std::strlen(row_name.text())) + 2;
  return register_test(row);
}

bool register_row(const TestSite& site, std::string_view row_name, TestBody body,
                  std::initializer_list<Tag> tags) {
  return register_test(stored_name(site, row_name), site, body, tags);
}

bool register_test(const char* name, const TestSite& site, TestBody body,
                   std::initializer_list<Tag> tags) {
  return register_test(make_row(name, site, body, tags));
}

}  // namespace detail

namespace {

std::span<const TestDescriptor> sorted_registered() {
  std::vector<TestDescriptor>& rows = registered();
  std::ranges::sort(rows, [](const TestDescriptor& a, const TestDescriptor& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  return rows;
}

}  // namespace

void run_registered_tests() {
  const std::span<const TestDescriptor> rows = sorted_registered();
  run_tests(rows.data(), rows.size());
}

int run_registered(std::span<const SuiteOption> options) {
  return run(sorted_registered(), options);
}

}  // namespace harness
