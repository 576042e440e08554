// A suite that uses suites, tags, tables and fixtures, for vocabulary_test to list, select and
// run as a child. The row "refuses_letters" of parse_number fails on purpose. The fixtures
// write what they do, a line each, to a file named by their process's id in the directory
// HARNESS_FIXTURE_LOG names, and fail where HARNESS_FIXTURE_FAIL says (as "fresh setup" or
// "shared teardown"), or skip there ("fresh setup skips").

#include <atomic>
#include <charconv>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/environment.hpp"
#include "platform/self.hpp"
#include "platform/text.hpp"

namespace {

// Named as the table test is: the test must still find its own body.
int parse_number(std::string_view text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : -1;
}

struct NumberCase {
  harness::RowName name;
  std::string_view input;
  int expected;
};

const NumberCase kNumberCases[] = {
    {"plain", "12", 12},
    {"na\u00efve", "7", 7},
    {"refuses_letters", "x1", 1},
};

void log_event(const std::string& event) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  // A file of its own for each process of an isolated run: appending to a shared one is no
  // single write on Windows, where one process's line can land over another's.
  const auto log = platform::environment_variable("HARNESS_FIXTURE_LOG");
  if (!log) return;  // a run that does not watch the fixtures
  std::ofstream(platform::path_from_utf8(*log) / std::to_string(platform::current_process_id()),
                std::ios::app | std::ios::binary)
      << event + "\n"
      << std::flush;
}

void fail_where_asked(const std::string& point) {
  const auto asked = platform::environment_variable("HARNESS_FIXTURE_FAIL");
  if (asked == point + " skips") harness::skip("no " + point + " here");
  if (asked != point) return;
  if (point.ends_with("setup")) throw std::runtime_error("no room for " + point);
  harness::fail("cannot finish " + point);
}

// Counts instances, so that a test can tell whether it shares one.
std::atomic<int> instances{0};

template <typename Self>
struct Logged {
  explicit Logged(std::string kind) : kind_(std::move(kind)) {
    log_event("setup " + kind_);
    fail_where_asked(kind_ + " setup");
  }
  ~Logged() noexcept(false) {
    log_event("teardown " + kind_);
    fail_where_asked(kind_ + " teardown");
  }
  void body(const std::string& test) const {
    log_event(test + " on " + kind_ + " " + std::to_string(instance));
    fail_where_asked(test);
  }
  std::string kind_;
  int instance = ++instances;
};

struct Fresh : Logged<Fresh> {
  Fresh() : Logged("fresh") {}
};

struct Shared : Logged<Shared>, harness::SharedFixture {
  Shared() : Logged("shared") {}
};

}  // namespace

HARNESS_SUITE(fixtures) {
  HARNESS_FIXTURE_TEST(fresh_first, Fresh & fixture) { fixture.body("fresh_first"); }
  HARNESS_FIXTURE_TEST(fresh_second, const Fresh& fixture) { fixture.body("fresh_second"); }
  HARNESS_FIXTURE_TEST(shared_first, Shared & fixture) { fixture.body("shared_first"); }
  HARNESS_FIXTURE_TEST(shared_second, Shared & fixture) { fixture.body("shared_second"); }
  HARNESS_FIXTURE_TEST(shared_third, const Shared& fixture, "tagged") {
    fixture.body("shared_third");
  }
}

HARNESS_SUITE(skipping) {
  HARNESS_TEST(skips_itself) {
    std::cout << "output before the skip\n";
    harness::skip("no second user here");
  }
  HARNESS_TEST(runs) {}
  HARNESS_FIXTURE_TEST(skips_with_a_fixture, Fresh & fixture) {
    fixture.body("skips_with_a_fixture");
    harness::skip("not on this machine");
  }
}

// A test that skips itself after a check failed fails.
HARNESS_SUITE(recorded) {
  HARNESS_TEST(fails_then_skips) {
    harness::expect_eq(1, 2, "first");
    harness::skip("too late");
  }
}

HARNESS_SUITE(parsing) {
  HARNESS_TEST(accepts_digits, "fast") { harness::require_eq(parse_number("42"), 42); }
  HARNESS_TEST(refuses_signs) { harness::require_eq(parse_number("+1"), -1); }
}

// A suite whose name begins with the other's: "parsing::" must not select it.
HARNESS_SUITE(parsing_more) {
  HARNESS_TEST(accepts_zero) { harness::require_eq(parse_number("0"), 0); }
}

HARNESS_TEST(tagged_slow, "slow", "fs") {}

HARNESS_TEST(untagged) {}

HARNESS_TABLE_TEST(parse_number, kNumberCases, const NumberCase& c, "table") {
  harness::require_eq(parse_number(c.input), c.expected, "parsed value");
}

// The same rows, with checks that go on: the row's values follow the last failure.
HARNESS_TABLE_TEST(parse_number_going_on, kNumberCases, const NumberCase& c) {
  harness::expect_eq(parse_number(c.input) < 0, c.expected < 0, "sign");
  harness::expect_eq(parse_number(c.input), c.expected, "parsed value");
}
