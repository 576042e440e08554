// What failed expectations say, and how values read in them.

#include "harness/check.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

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

// The position must be that of the caller, not of a line within the harness, or each failure would
// point at the same place.
HARNESS_TEST(failed_checks_name_the_line_that_called_them) {
  // Each action stands on one line with the line number it must report.
  struct PlaceCase {
    const char* name;
    std::function<void()> action;
    // `__LINE__` gives the line it stands on itself, so a row wrapped over several lines could
    // expect a different line from the one its check reports.
    unsigned line;
  };
  // Captured by reference in the "value" row, so it has to be declared before `cases` and outlive
  // the loop.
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
  };
  // Catches the failure itself instead of calling `failure_of`, which hands back the message and
  // drops the position.
  for (const PlaceCase& c : cases) {
    try {
      c.action();
    } catch (const harness::TestFailure& failure) {
      // Expected as a relative path with forward slashes; moving or renaming this source means
      // changing the literal as well. A mismatch thrown here leaves the test, since a handler does
      // not catch its own exceptions.
      harness::require_eq(std::string(failure.where().file_name()),
                          "tests/unit/harness/check_test.cpp", c.name);
      harness::require_eq(failure.where().line(), c.line, c.name);
      // Skips the failure below, which is meant for an action that returned normally.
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
