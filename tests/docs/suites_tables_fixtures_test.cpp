// The examples of docs/writing-tests.md for suites, tags, tables, fixtures and skips, with what
// they need around them; quoted_examples_test checks that the page quotes them as they are.

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/temp_dir.hpp"

namespace {

int parse_number(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : -1;
}

// Nobody else on a machine that builds the docs: the example skips.
std::optional<std::string> second_user() { return std::nullopt; }

bool can_read_inbox_as(const std::string&) { return false; }

}  // namespace

// example: suite
HARNESS_SUITE(parsing) {
  HARNESS_TEST(accepts_digits, "fast") { harness::require_eq(parse_number("42"), 42); }
  HARNESS_TEST(refuses_signs) { harness::require_eq(parse_number("+1"), -1); }
}
// end

// example: table
struct NumberCase {
  harness::RowName name;  // the row's name, and where the row stands
  std::string_view input;
  int expected;
};

const NumberCase kNumberCases[] = {
    {"plain", "12", 12},
    {"refuses_letters", "x1", -1},
};

HARNESS_TABLE_TEST(parse_number, kNumberCases, const NumberCase& c, "table") {
  harness::require_eq(parse_number(c.input), c.expected, "parsed value");
}
// end

// example: fixture
struct Home {
  platform::TempDir directory{"home-"};  // a fresh directory, removed with the fixture
  std::filesystem::path inbox() const { return directory.path() / "inbox"; }
};

HARNESS_FIXTURE_TEST(a_new_home_has_no_inbox, const Home& home) {
  harness::require(!std::filesystem::exists(home.inbox()), "no inbox yet");
}
// end

// example: shared fixture
// One directory for the tests that name it, made before the first and removed after the last.
struct Workspace : harness::SharedFixture {
  platform::TempDir directory{"workspace-"};
};

HARNESS_FIXTURE_TEST(writes_its_own_file, Workspace& workspace) {
  const auto file = workspace.directory.path() / "own";
  std::ofstream(file) << "mine";
  harness::require(std::filesystem::exists(file), "the file is there");
}

HARNESS_FIXTURE_TEST(shares_the_directory, const Workspace& workspace) {
  harness::require(std::filesystem::is_directory(workspace.directory.path()), "it is there");
}
// end

// example: skip
HARNESS_TEST(a_second_user_cannot_read_the_inbox) {
  const std::optional<std::string> other = second_user();
  if (!other) harness::skip("no second user on this machine");
  harness::require(!can_read_inbox_as(*other), "the inbox is private");
}
// end
