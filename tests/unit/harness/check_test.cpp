// What failed expectations say, and how values read in them.

#include "harness/check.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "harness/harness.hpp"

namespace {

// The message `action` fails with; fails the test itself when `action` does not fail.
std::string failure_of(const std::function<void()>& action, const std::string& name) {
  // Only a `TestFailure` counts as the check failing. Another exception passes through to the
  // caller, so a crash inside an action is not mistaken for the expected message.
  try {
    action();
  } catch (const harness::TestFailure& failure) {
    return failure.message();
  }
  // Stays outside the `try`: thrown inside it, this failure would be caught above and returned as
  // if it were the message of `action`.
  harness::fail(name + ": expected the check to fail, but it passed");
}

// `want` is the whole message, not a part of it, so line breaks and padding count too.
struct FailureCase {
  const char* name;
  std::function<void()> action;
  const char* want;
};

}  // namespace

HARNESS_TEST(failed_checks_report_in_their_forms) {
  // In the two-line forms `left:` is indented by two spaces and `right:` by one, which lines up
  // the colons. Texts appear quoted and escaped, so the tab in `"a\tb"` can be told from the space
  // in `"a b"`.
  const FailureCase cases[] = {
      {"fail", [] { harness::fail("plain words"); }, "plain words"},
      {"require", [] { harness::require(false, "a < b"); }, "assertion failed: a < b"},
      {"macro quotes the condition", [] { HARNESS_REQUIRE(1 + 1 == 3); },
       "assertion failed: 1 + 1 == 3"},
      {"eq with message", [] { harness::require_eq(1, 2, "exit code"); },
       "assertion `left == right` failed: exit code\n  left: 1\n right: 2"},
      {"eq without message", [] { harness::require_eq(std::string("a"), "b"); },
       "assertion `left == right` failed\n  left: \"a\"\n right: \"b\""},
      {"ne", [] { harness::require_ne(7, 7, "pid"); },
       "assertion `left != right` failed: pid\n  left: 7\n right: 7"},
      {"eq of optionals", [] { harness::require_eq(std::optional<int>{}, std::optional<int>{3}); },
       "assertion `left == right` failed\n  left: nothing\n right: 3"},
      {"eq of bools", [] { harness::require_eq(true, false); },
       "assertion `left == right` failed\n  left: true\n right: false"},
      {"missing value",
       [] { (void)harness::require_value(std::optional<int>{}, "the install path"); },
       "expected a value for the install path, found nothing"},
      {"step",
       [] { harness::step("failed to run vorn list", [] { throw std::runtime_error("denied"); }); },
       "failed to run vorn list: denied"},
      {"contains with context", [] { harness::require_contains("a\tb", "a b", "stderr"); },
       "stderr: expected to find \"a b\" in \"a\\tb\""},
      {"contains without context", [] { harness::require_contains("", "x"); },
       "expected to find \"x\" in \"\""},
      {"lacks", [] { harness::require_lacks("HANDOFF: x", "HANDOFF", "run"); },
       "run: did not expect \"HANDOFF\" in \"HANDOFF: x\""},
  };
  for (const FailureCase& c : cases) {
    harness::require_eq(failure_of(c.action, c.name), std::string(c.want), c.name);
  }
}

HARNESS_TEST(failed_checks_name_the_line_that_called_them) {
  // Each action stands on one line with the line number it must report.
  struct PlaceCase {
    const char* name;
    std::function<void()> action;
    unsigned line;
  };
  const std::optional<int> none;
  const PlaceCase cases[] = {
      {"fail", [] { harness::fail("x"); }, __LINE__},
      {"require", [] { harness::require(false, "x"); }, __LINE__},
      {"macro", [] { HARNESS_REQUIRE(false); }, __LINE__},
      {"eq", [] { harness::require_eq(1, 2); }, __LINE__},
      {"ne", [] { harness::require_ne(1, 1); }, __LINE__},
      {"value", [&] { (void)harness::require_value(none, "x"); }, __LINE__},
      {"step", [] { harness::step("x", [] { throw std::runtime_error("y"); }); }, __LINE__},
      {"contains", [] { harness::require_contains("a", "b"); }, __LINE__},
      {"lacks", [] { harness::require_lacks("a", "a"); }, __LINE__},
      {"lt", [] { harness::require_lt(2, 1); }, __LINE__},
      {"ge", [] { harness::require_ge(1, 2); }, __LINE__},
      {"near", [] { harness::require_near(1.0, 2.0); }, __LINE__},
      {"range eq", [] { harness::require_range_eq(std::vector{1}, std::array{2}); }, __LINE__},
      {"contains an element", [] { harness::require_contains(std::vector{1}, 2); }, __LINE__},
      {"throws", [] { harness::require_throws<int>([] {}); }, __LINE__},
      {"nothrow", [] { harness::require_nothrow([] { throw 1; }); }, __LINE__},
      {"macro that decomposes", [] { HARNESS_REQUIRE_THAT(1 > 2); }, __LINE__},
  };
  for (const PlaceCase& c : cases) {
    try {
      c.action();
    } catch (const harness::TestFailure& failure) {
      harness::require_eq(std::string(failure.where().file_name()),
                          "tests/unit/harness/check_test.cpp", c.name);
      harness::require_eq(failure.where().line(), c.line, c.name);
      continue;
    }
    harness::fail(std::string(c.name) + ": expected the check to fail, but it passed");
  }
}

// A failing check throws, so reaching the end is the proof that these passed.
HARNESS_TEST(passing_checks_do_not_fail) {
  harness::require(true, "true");
  harness::require_eq(std::string("x"), "x");
  harness::require_ne(1, 2);
  harness::require_contains("one two", "two");
  // The empty text counts as contained in every text.
  harness::require_contains("any", "");
  harness::require_lacks("one two", "three");
  // Also shows that the value inside the optional is handed back, as `step` below hands back the
  // result of its callable.
  harness::require_eq(harness::require_value(std::optional<int>{5}, "five"), 5);
  harness::require_eq(harness::step("add", [] { return 2 + 3; }), 5);
}

// `step` puts its label before the text of other exceptions, as in "failed to run vorn list:
// denied". A `TestFailure` already says what went wrong, so "outer step: inner failure" would be
// wrong here.
HARNESS_TEST(step_lets_a_test_failure_through_unchanged) {
  const std::string message = failure_of(
      [] { harness::step("outer step", [] { harness::fail("inner failure"); }); }, "step");
  harness::require_eq(message, "inner failure");
}

HARNESS_TEST(describe_quotes_and_escapes_texts) {
  struct Case {
    const char* name;
    // A `std::string` rather than a pointer, because one row holds a NUL byte, at which a C string
    // would end.
    std::string text;
    const char* want;
  };
  // The malformed rows would decode to something if only the bit patterns were followed:
  // `\xC0\xAF` to 0x2F, `\xED\xA0\x80` to U+D800, `\xF4\x90\x80\x80` to U+110000. UTF-8 forbids
  // all three, so their bytes must come out as hex escapes.
  const Case cases[] = {
      {"plain", "hello", R"("hello")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(say "C:\x")", R"("say \"C:\\x\"")"},
      {"line breaks and tab", "a\r\nb\tc", R"("a\r\nb\tc")"},
      {"other control characters", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
       R"("\x01\x1f\x7f\x00")"},
      {"valid utf-8 as is", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"stray continuation byte", "a\x80z", R"("a\x80z")"},
      {"truncated sequence", "\xE2\x82", R"("\xe2\x82")"},
      {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
      {"surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const Case& c : cases)
    harness::require_eq(harness::describe(c.text), std::string(c.want), c.name);
}

namespace values {

enum class Named { first, second };
std::string_view to_string(Named value) { return value == Named::first ? "first" : "second"; }

enum class Streamed { on };
std::ostream& operator<<(std::ostream& out, Streamed) { return out << "Streamed::on"; }

enum class Bare { zero, one, two };
enum Plain { plain_zero, plain_one };

struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << "Point{" << p.x << ", " << p.y << "}";
  }
};

struct Hooked {
  int id;
};
std::string harness_describe(const Hooked& value) { return "hooked #" + std::to_string(value.id); }

// Has a stream operator too: the hook wins.
struct HookedAndStreamed {};
std::string harness_describe(const HookedAndStreamed&) { return "by the hook"; }
std::ostream& operator<<(std::ostream& out, const HookedAndStreamed&) { return out << "streamed"; }

struct Opaque {
  bool operator==(const Opaque&) const = default;
};

}  // namespace values

HARNESS_TEST(describe_shows_every_kind_of_value) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string shown;
    const char* want;
  };
  const int number = 7;
  const std::vector<int> forty(40, 1);
  const char* const no_text = nullptr;
  const char unterminated[3] = {'a', 'b', 'c'};
  const Case cases[] = {
      {"double, shortest round trip", harness::describe(0.1 + 0.2), "0.30000000000000004"},
      {"small double", harness::describe(1e-9), "1e-09"},
      {"float in its own precision", harness::describe(0.1f), "0.1"},
      {"negative zero", harness::describe(-0.0), "-0"},
      {"infinity", harness::describe(std::numeric_limits<double>::infinity()), "inf"},
      {"integers", harness::describe(-42) + " " + harness::describe(18446744073709551615ull),
       "-42 18446744073709551615"},
      {"byte-sized integers read as numbers",
       harness::describe(std::int8_t{-3}) + " " + harness::describe(std::uint8_t{200}), "-3 200"},
      {"bool", harness::describe(false), "false"},
      {"char", harness::describe('a'), "'a'"},
      {"escaped char", harness::describe('\n') + harness::describe('\0'), R"('\n''\x00')"},
      {"quote char", harness::describe('\''), R"('\'')"},
      {"high byte", harness::describe(static_cast<char>(0xE9)), R"('\xe9')"},
      {"wide character", harness::describe(U'\u00E9') + harness::describe(u'x'), "'U+00E9''x'"},
      {"null text", harness::describe(no_text), "nullptr"},
      {"char array without a null", harness::describe(unterminated), R"("abc")"},
      {"char array with a null", harness::describe("ab\0cd"), R"("ab")"},
      {"utf-8 text", harness::describe(std::u8string(u8"caf\u00E9")), "\"caf\xC3\xA9\""},
      {"enum with to_string", harness::describe(values::Named::second), "second"},
      {"enum with operator<<", harness::describe(values::Streamed::on), "Streamed::on"},
      {"enum without a name", harness::describe(values::Bare::two), "values::Bare(2)"},
      {"unscoped enum", harness::describe(values::plain_one), "values::Plain(1)"},
      {"vector", harness::describe(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {"empty vector", harness::describe(std::vector<int>{}), "[]"},
      {"capped range", harness::describe(forty),
       "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
       "1, 1, ... (40 elements)]"},
      {"vector of texts", harness::describe(std::vector<std::string>{"a", "b\n"}),
       R"(["a", "b\n"])"},
      {"map", harness::describe(std::map<int, std::string>{{1, "x"}}), R"([(1, "x")])"},
      {"array", harness::describe(std::array<char, 2>{'o', 'k'}), "['o', 'k']"},
      {"pair", harness::describe(std::pair{1, 2.5}), "(1, 2.5)"},
      {"tuple", harness::describe(std::tuple{1, "two", '3'}), R"((1, "two", '3'))"},
      {"empty tuple", harness::describe(std::tuple<>{}), "()"},
      {"optional", harness::describe(std::optional<int>{3}) + harness::describe(std::nullopt),
       "3nothing"},
      {"variant", harness::describe(std::variant<int, std::string>{"v"}), R"("v")"},
      {"null pointer", harness::describe(static_cast<int*>(nullptr)), "nullptr"},
      {"nullptr", harness::describe(nullptr), "nullptr"},
      {"pointer", harness::describe(&number).substr(0, 2), "0x"},
      {"path", harness::describe(std::filesystem::path("dir") / "file.txt"),
       std::filesystem::path::preferred_separator == '/' ? R"("dir/file.txt")"
                                                         : R"("dir\\file.txt")"},
      {"error code", harness::describe(std::make_error_code(std::errc::invalid_argument)),
       "generic:22 (Invalid argument)"},
      {"durations",
       harness::describe(150ms) + " " + harness::describe(2s) + " " +
           harness::describe(std::chrono::duration<double>(1.5)) + " " + harness::describe(3min),
       "150ms 2s 1.5s 3min"},
      {"type with operator<<", harness::describe(values::Point{1, 2}), "Point{1, 2}"},
      {"extension point", harness::describe(values::Hooked{9}), "hooked #9"},
      {"extension point wins", harness::describe(values::HookedAndStreamed{}), "by the hook"},
      {"extension point inside a range", harness::describe(std::vector{values::Hooked{1}}),
       "[hooked #1]"},
      {"type with nothing", harness::describe(values::Opaque{}), "<values::Opaque>"},
      {"nested", harness::describe(std::vector<std::optional<int>>{1, std::nullopt}),
       "[1, nothing]"},
  };
  for (const Case& c : cases) harness::require_eq(c.shown, std::string(c.want), c.name);
}

HARNESS_TEST(describe_current_exception_names_the_type_and_what_it_holds) {
  struct Thrown {
    const char* name;
    std::function<void()> action;
    const char* want;
  };
  struct CustomError : std::runtime_error {
    CustomError() : std::runtime_error("custom") {}
  };
  const Thrown cases[] = {
      {"std exception", [] { throw std::runtime_error("boom"); }, "std::runtime_error: boom"},
      {"derived from a std exception", [] { throw std::invalid_argument("bad id"); },
       "std::invalid_argument: bad id"},
      {"user exception", [] { throw CustomError(); },
       "describe_current_exception_names_the_type_and_what_it_holds()::CustomError: custom"},
      {"int", [] { throw 42; }, "int: 42"},
      {"text", [] { throw "no luck"; }, R"(char const*: "no luck")"},
      {"string", [] { throw std::string("s"); }, R"(std::string: "s")"},
      {"user type", [] { throw values::Opaque{}; }, "values::Opaque"},
  };
  for (const Thrown& c : cases) {
    try {
      c.action();
    } catch (...) {
      harness::require_eq(harness::describe_current_exception(), std::string(c.want), c.name);
      continue;
    }
    harness::fail(std::string(c.name) + ": did not throw");
  }
}

namespace {

// What a check's expect_* twin recorded, run in a log of its own; fails the test unless the
// twin went on past the failure and recorded exactly one.
std::string recorded_by(const std::function<void()>& action, const std::string& name) {
  harness::FailureLog log;
  bool went_on = false;
  try {
    action();
    went_on = true;
  } catch (const harness::TestFailure& failure) {
    harness::fail(name + ": the expect_* twin ended the test: " + failure.message());
  }
  harness::require(went_on, "went on");
  harness::require_eq(log.failures().size(), std::size_t{1}, name + ": recorded failures");
  return log.failures().front().message();
}

struct TwinCase {
  const char* name;
  std::function<void()> require;
  std::function<void()> expect;
  const char* want;
};

struct Thrower {
  [[noreturn]] static void invalid() { throw std::invalid_argument("bad id 7"); }
  [[noreturn]] static void runtime() { throw std::runtime_error("boom"); }
  static void nothing() {}
};

}  // namespace

HARNESS_TEST(every_check_and_its_twin_report_the_same_failure) {
  const int x = 3;
  const std::vector<int> v{1, 2};
  const std::string long_left = "the first line\nthe second line, which goes on for a while";
  const std::string long_right = "the first line\nthe second lime, which goes on for a while";
  const auto is_seven = [](const std::invalid_argument& e) {
    return std::string_view(e.what()).ends_with("8");
  };
  const TwinCase cases[] = {
      {"require", [] { harness::require(false, "a < b"); }, [] { harness::expect(false, "a < b"); },
       "assertion failed: a < b"},
      {"macro", [] { HARNESS_REQUIRE(1 + 1 == 3); }, [] { HARNESS_EXPECT(1 + 1 == 3); },
       "assertion failed: 1 + 1 == 3"},
      {"eq", [] { harness::require_eq(0.1 + 0.2, 0.3, "sum"); },
       [] { harness::expect_eq(0.1 + 0.2, 0.3, "sum"); },
       "assertion `left == right` failed: sum\n  left: 0.30000000000000004\n right: 0.3"},
      {"ne", [] { harness::require_ne(7, 7); }, [] { harness::expect_ne(7, 7); },
       "assertion `left != right` failed\n  left: 7\n right: 7"},
      {"lt", [] { harness::require_lt(2, 1); }, [] { harness::expect_lt(2, 1); },
       "assertion `left < right` failed\n  left: 2\n right: 1"},
      {"le", [] { harness::require_le(2, 1, "m"); }, [] { harness::expect_le(2, 1, "m"); },
       "assertion `left <= right` failed: m\n  left: 2\n right: 1"},
      {"gt", [] { harness::require_gt('a', 'b'); }, [] { harness::expect_gt('a', 'b'); },
       "assertion `left > right` failed\n  left: 'a'\n right: 'b'"},
      {"ge", [] { harness::require_ge(1.5, 2); }, [] { harness::expect_ge(1.5, 2); },
       "assertion `left >= right` failed\n  left: 1.5\n right: 2"},
      {"eq of vectors names the first difference",
       [&] {
         harness::require_eq(v, std::vector<int>{1, 3});
       },
       [&] {
         harness::expect_eq(v, std::vector<int>{1, 3});
       },
       "assertion `left == right` failed\n  left: [1, 2]\n right: [1, 3]\n first difference at "
       "index 1: 2 vs 3"},
      {"eq of vectors, one shorter",
       [&] {
         harness::require_eq(v, std::vector<int>{1, 2, 5});
       },
       [&] {
         harness::expect_eq(v, std::vector<int>{1, 2, 5});
       },
       "assertion `left == right` failed\n  left: [1, 2]\n right: [1, 2, 5]\n first difference at "
       "index 2: no element vs 5"},
      {"eq of records",
       [] {
         harness::require_eq(values::Point{1, 2}, values::Point{1, 3});
       },
       [] {
         harness::expect_eq(values::Point{1, 2}, values::Point{1, 3});
       },
       "assertion `left == right` failed\n  left: Point{1, 2}\n right: Point{1, 3}"},
      {"eq of undescribable values",
       [] { harness::require_ne(values::Opaque{}, values::Opaque{}); },
       [] { harness::expect_ne(values::Opaque{}, values::Opaque{}); },
       "assertion `left != right` failed\n  left: <values::Opaque>\n right: <values::Opaque>"},
      {"eq of long texts shows where they differ",
       [&] { harness::require_eq(long_left, long_right); },
       [&] { harness::expect_eq(long_left, long_right); },
       "assertion `left == right` failed\n"
       "  left: \"the first line\\nthe second line, which goes on for a while\"\n"
       " right: \"the first line\\nthe second lime, which goes on for a while\"\n"
       " first difference at byte 28 (line 2, column 14)\n"
       "  left: ...\"t line\\nthe second line, which goes on fo\"...\n"
       " right: ...\"t line\\nthe second lime, which goes on fo\"..."},
      {"range eq across kinds",
       [&] {
         harness::require_range_eq(v, std::array{1, 2, 3});
       },
       [&] {
         harness::expect_range_eq(v, std::array{1, 2, 3});
       },
       "assertion `left == right` failed\n  left: [1, 2]\n right: [1, 2, 3]\n first difference at "
       "index 2: no element vs 3"},
      {"near", [] { harness::require_near(1.0, 1.1); }, [] { harness::expect_near(1.0, 1.1); },
       "assertion `left ~= right` failed\n  left: 1\n right: 1.1\n  difference: "
       "0.10000000000000009 (allowed: relative 2.220446049250313e-14, absolute 0)"},
      {"near with a tolerance", [] { harness::require_near(0.0, 1e-6, {.absolute = 1e-7}, "t"); },
       [] { harness::expect_near(0.0, 1e-6, {.absolute = 1e-7}, "t"); },
       "assertion `left ~= right` failed: t\n  left: 0\n right: 1e-06\n  difference: 1e-06 "
       "(allowed: relative 2.220446049250313e-14, absolute 1e-07)"},
      {"near never matches NaN",
       [] { harness::require_near(std::nan(""), std::nan(""), {.absolute = 1}); },
       [] { harness::expect_near(std::nan(""), std::nan(""), {.absolute = 1}); },
       "assertion `left ~= right` failed\n  left: nan\n right: nan\n  difference: nan (allowed: "
       "relative 2.220446049250313e-14, absolute 1)"},
      {"contains", [] { harness::require_contains("a\tb", "a b", "stderr"); },
       [] { harness::expect_contains("a\tb", "a b", "stderr"); },
       "stderr: expected to find \"a b\" in \"a\\tb\""},
      {"lacks", [] { harness::require_lacks("HANDOFF: x", "HANDOFF"); },
       [] { harness::expect_lacks("HANDOFF: x", "HANDOFF"); },
       "did not expect \"HANDOFF\" in \"HANDOFF: x\""},
      {"contains an element", [&] { harness::require_contains(v, 5, "ids"); },
       [&] { harness::expect_contains(v, 5, "ids"); }, "ids: expected to find 5 in [1, 2]"},
      {"lacks an element", [&] { harness::require_lacks(v, 2); },
       [&] { harness::expect_lacks(v, 2); }, "did not expect 2 in [1, 2]"},
      {"value", [] { (void)harness::require_value(std::optional<int>{}, "the id"); },
       [] { (void)harness::expect_value(std::optional<int>{}, "the id"); },
       "expected a value for the id, found nothing"},
      {"throws, but nothing was thrown",
       [] { harness::require_throws<std::invalid_argument>(Thrower::nothing); },
       [] { harness::expect_throws<std::invalid_argument>(Thrower::nothing); },
       "expected std::invalid_argument, but nothing was thrown"},
      {"throws another type",
       [] { harness::require_throws<std::invalid_argument>(Thrower::runtime, {}, "parse"); },
       [] { harness::expect_throws<std::invalid_argument>(Thrower::runtime, {}, "parse"); },
       "parse: expected std::invalid_argument, but it threw std::runtime_error: boom"},
      {"throws without the text",
       [] {
         harness::require_throws<std::invalid_argument>(Thrower::invalid,
                                                        harness::message_contains("id 8"));
       },
       [] {
         harness::expect_throws<std::invalid_argument>(Thrower::invalid,
                                                       harness::message_contains("id 8"));
       },
       "expected std::invalid_argument with a message containing \"id 8\", but it threw "
       "std::invalid_argument: bad id 7"},
      {"throws what the predicate rejects",
       [&] { harness::require_throws<std::invalid_argument>(Thrower::invalid, is_seven); },
       [&] { harness::expect_throws<std::invalid_argument>(Thrower::invalid, is_seven); },
       "expected std::invalid_argument accepted by the predicate, but it threw "
       "std::invalid_argument: bad id 7"},
      {"throws nothing", [] { harness::require_nothrow([] { throw 42; }, "close"); },
       [] { harness::expect_nothrow([] { throw 42; }, "close"); },
       "close: expected nothing to be thrown, but it threw int: 42"},
      {"decomposed comparison", [&] { HARNESS_REQUIRE_THAT(x > 10); },
       [&] { HARNESS_EXPECT_THAT(x > 10); }, "assertion failed: x > 10\n  left: 3\n right: 10"},
      {"decomposed equality of texts", [] { HARNESS_REQUIRE_THAT(std::string("a") == "b"); },
       [] { HARNESS_EXPECT_THAT(std::string("a") == "b"); },
       "assertion failed: std::string(\"a\") == \"b\"\n  left: \"a\"\n right: \"b\""},
      {"decomposed size against a literal", [&] { HARNESS_REQUIRE_THAT(v.size() == 3); },
       [&] { HARNESS_EXPECT_THAT(v.size() == 3); },
       "assertion failed: v.size() == 3\n  left: 2\n right: 3"},
      {"decomposed value", [] { HARNESS_REQUIRE_THAT(std::optional<int>{}); },
       [] { HARNESS_EXPECT_THAT(std::optional<int>{}); },
       "assertion failed: std::optional<int>{}\n  value: nothing"},
      {"parenthesised condition", [&] { HARNESS_REQUIRE_THAT((x > 10 && x != 3)); },
       [&] { HARNESS_EXPECT_THAT((x > 10 && x != 3)); },
       "assertion failed: (x > 10 && x != 3)\n  value: false"},
  };
  for (const TwinCase& c : cases) {
    harness::require_eq(failure_of(c.require, c.name), std::string(c.want), c.name);
    harness::require_eq(recorded_by(c.expect, c.name), std::string(c.want),
                        std::string(c.name) + " (expect)");
  }
}

HARNESS_TEST(checks_that_hold_neither_fail_nor_record) {
  harness::FailureLog log;
  const int x = 12;
  const std::vector<int> v{1, 2};
  harness::require_lt(1, 2);
  harness::expect_le(2, 2);
  harness::require_gt(std::string("b"), "a");
  harness::expect_ge(2.0, 2);
  harness::require_near(0.1 + 0.2, 0.3);
  harness::expect_near(1e-20, 0.0, {.absolute = 1e-12});
  harness::require_near(std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity());
  harness::require_near(1.0f, 1.0 + 1e-9, {.relative = 1e-6});
  harness::require_range_eq(v, std::array{1, 2});
  harness::expect_contains(v, 2);
  harness::require_lacks(v, 3);
  harness::require_throws<std::invalid_argument>(Thrower::invalid);
  harness::expect_throws<std::logic_error>(Thrower::invalid, harness::message_contains("id 7"));
  harness::require_throws<std::invalid_argument>(
      Thrower::invalid, [](const std::invalid_argument& e) { return e.what()[0] == 'b'; });
  harness::require_throws<int>([] { throw 42; });
  harness::require_nothrow(Thrower::nothing);
  HARNESS_REQUIRE_THAT(x > 10);
  HARNESS_EXPECT_THAT(v.size() == 2);
  HARNESS_EXPECT(true);
  harness::require_eq(*harness::expect_value(std::optional<int>{4}, "four"), 4);
  harness::require(log.failures().empty(), "nothing recorded");
}

HARNESS_TEST(checks_inside_exception_checks_keep_their_own_failure) {
  // A failed check in the call is the test's failure, not the exception a check waits for.
  struct Case {
    const char* name;
    std::function<void()> action;
  };
  const auto failing = [] { harness::fail("inner"); };
  const Case cases[] = {
      {"throws a std::exception", [&] { harness::require_throws<std::exception>(failing); }},
      {"throws another type", [&] { harness::require_throws<int>(failing); }},
      {"nothrow", [&] { harness::require_nothrow(failing); }},
  };
  for (const Case& c : cases) harness::require_eq(failure_of(c.action, c.name), "inner", c.name);
  // ... unless a TestFailure is what the check waits for.
  harness::require_throws<harness::TestFailure>(failing, harness::message_contains("inner"));
}

HARNESS_TEST(expect_checks_record_in_order_with_their_places_and_nest) {
  harness::FailureLog outer;
  harness::expect_eq(1, 2);
  const unsigned first_line = __LINE__ - 1;
  {
    harness::FailureLog inner;
    harness::expect(false, "inner");
    harness::require_eq(inner.failures().size(), std::size_t{1});
  }
  harness::expect_lt(3, 2);
  const unsigned second_line = __LINE__ - 1;
  std::vector<harness::TestFailure> failures = outer.take();
  harness::require(outer.failures().empty(), "taken");
  harness::require_eq(failures.size(), std::size_t{2});
  harness::require_eq(failures[0].where().line(), first_line);
  harness::require_eq(failures[1].where().line(), second_line);
  harness::require_contains(failures[1].message(), "left < right");
}

HARNESS_TEST(expect_without_a_log_ends_the_test) {
  // A thread a test starts itself has no log: the twin then fails as require_* does.
  std::string message;
  std::thread([&] {
    try {
      harness::expect_eq(1, 2);
    } catch (const harness::TestFailure& failure) {
      message = failure.message();
    }
  }).join();
  harness::require_eq(message, "assertion `left == right` failed\n  left: 1\n right: 2");
}

namespace {

// Every kind of value a check may compare: the checks below must compile for each (this file
// not building is the failure), and hold when a value meets itself.
template <typename T>
void check_on_itself(const T& value) {
  static_assert(requires { harness::describe(value); });
  harness::require_eq(value, value);
  harness::expect_eq(value, value);
  if constexpr (requires { value < value; }) {
    harness::require_le(value, value);
    harness::expect_ge(value, value);
  }
  harness::require_contains(std::vector<T>{value}, value);
  HARNESS_EXPECT_THAT(value == value);
}

}  // namespace

HARNESS_TEST(checks_compile_for_every_kind_of_value) {
  using namespace std::chrono_literals;
  harness::FailureLog log;
  const int number = 1;
  check_on_itself(1.5);
  check_on_itself(2.5f);
  check_on_itself('c');
  check_on_itself(U'c');
  check_on_itself(true);
  check_on_itself(std::string("text"));
  check_on_itself(std::string_view("view"));
  check_on_itself(std::u8string(u8"utf-8"));
  check_on_itself(values::Named::first);
  check_on_itself(values::Streamed::on);
  check_on_itself(values::Bare::one);
  check_on_itself(values::plain_zero);
  check_on_itself(std::vector<int>{1, 2});
  check_on_itself(std::array<std::string, 1>{"a"});
  check_on_itself(std::map<std::string, int>{{"a", 1}});
  check_on_itself(std::pair{1, std::string("b")});
  check_on_itself(std::tuple{1, 'c', 2.0});
  check_on_itself(std::optional<std::vector<int>>{});
  check_on_itself(std::variant<int, std::string>{2});
  check_on_itself(&number);
  check_on_itself(std::filesystem::path("a/b"));
  check_on_itself(std::make_error_code(std::errc::timed_out));
  check_on_itself(std::chrono::milliseconds(5));
  check_on_itself(values::Point{1, 2});
  check_on_itself(values::Opaque{});
  check_on_itself(std::vector<values::Opaque>(2));
  harness::require_eq(std::string("abc"), "abc");  // across types that compare
  harness::require_eq(std::vector<int>{}.size(), 0u);
  harness::require(log.failures().empty(), "every check held");
}

namespace hijack {
// A describe of the values' own namespace, which argument-dependent lookup would find.
struct Item {
  bool operator==(const Item&) const = default;
};
template <typename T>
std::string describe(const T&) {
  return "hijacked";
}
}  // namespace hijack

HARNESS_TEST(a_describe_of_another_namespace_does_not_take_over) {
  harness::require_eq(harness::describe(std::vector<hijack::Item>(1)), "[<hijack::Item>]");
  harness::require_eq(
      failure_of([] { harness::require_ne(hijack::Item{}, hijack::Item{}); }, "ne of items"),
      "assertion `left != right` failed\n  left: <hijack::Item>\n right: "
      "<hijack::Item>");
}

HARNESS_TEST(long_texts_that_differ_show_where) {
  struct Case {
    const char* name;
    std::string left, right;
    std::string want;  // the notes under the two whole texts
  };
  const std::string xs(18, 'x');
  const Case cases[] = {
      {"short texts say it whole", "abc", "abd", ""},
      {"short lines, several of them", "a\nb", "a\nc",
       "\n first difference at byte 2 (line 2, column 1)\n  left: \"a\\nb\"\n right: \"a\\nc\""},
      {"one a prefix of the other", std::string(45, 'a'), std::string(46, 'a'),
       "\n first difference at byte 45 (line 1, column 46)\n  left: ...\"aaaaaaaaaaaaaaaaaaaa\"\n "
       "right: ...\"aaaaaaaaaaaaaaaaaaaaa\""},
      {"differs at the start", "X" + std::string(50, 'b'), "Y" + std::string(50, 'b'),
       "\n first difference at byte 0 (line 1, column 1)\n  left: \"Xbbbbbbbbbbbbbbbbbbb\"...\n "
       "right: \"Ybbbbbbbbbbbbbbbbbbb\"..."},
      // The window would start and end inside a three-byte euro sign: it takes the whole sign.
      {"cut at whole characters", "\xE2\x82\xAC" + xs + "!" + xs + "\xE2\x82\xACyy",
       "\xE2\x82\xAC" + xs + "?" + xs + "\xE2\x82\xACyy",
       "\n first difference at byte 21 (line 1, column 20)\n  left: \"\xE2\x82\xAC" + xs + "!" +
           xs + "\xE2\x82\xAC\"...\n right: \"\xE2\x82\xAC" + xs + "?" + xs + "\xE2\x82\xAC\"..."},
  };
  for (const Case& c : cases) {
    harness::require_eq(harness::detail::text_difference(c.left, c.right), c.want, c.name);
  }
}
