// The environment a child gets, built from strings alone.

#include "process_spec.hpp"

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the entries, so the expected strings also fix where a replaced or added entry
// stands.
std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) text += entry + ";";
  return text;
}

bool same_without_case(std::string_view a, std::string_view b) {
  // Keeps a name from matching a longer one it begins, and keeps the index below within both
  // strings.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

HARNESS_TEST(overlay_replaces_inherited_names_and_appends_new_ones) {
  struct Case {
    const char* name;
    std::vector<std::string_view> inherited;
    Settings overlay;
    const char* expected;
  };
  // A name that is set loses its inherited entry and joins the end: HOME stood before B=2 and
  // comes after it. A name set twice keeps its first place with its last value, so X=1, Y=2, X=3
  // gives "X=3;Y=2;".
  const Case cases[] = {
      {"nothing set", {"A=1", "B=2"}, {}, "A=1;B=2;"},
      {"replaced in place of the old",
       {"A=1", "HOME=/old", "B=2"},
       {{"HOME", "/new"}},
       "A=1;B=2;HOME=/new;"},
      {"added", {"A=1"}, {{"NEW", "x"}}, "A=1;NEW=x;"},
      {"set twice, last value wins", {}, {{"X", "1"}, {"Y", "2"}, {"X", "3"}}, "X=3;Y=2;"},
      {"name is a prefix of another",
       {"HOMEDIR=/d", "HOME=/h"},
       {{"HOME", "/n"}},
       "HOMEDIR=/d;HOME=/n;"},
      {"value with '='", {"A=x=y"}, {{"A", "p=q"}}, "A=p=q;"},
      {"empty value", {"A=1"}, {{"A", ""}}, "A=;"},
      {"case matters", {"home=/h"}, {{"HOME", "/n"}}, "home=/h;HOME=/n;"},
      {"entry without '='", {"ODD", "A=1"}, {{"ODD", "1"}}, "A=1;ODD=1;"},
  };
  for (const auto& c : cases) {
    // The comparison is passed in, and this exact one keeps "home" and "HOME" apart.
    const auto entries = platform::detail::overlay_environment(c.inherited, c.overlay,
                                                               std::equal_to<std::string_view>{});
    harness::require_eq(joined(entries), c.expected, c.name);
  }
}

HARNESS_TEST(overlay_can_compare_names_without_case) {
  // "PATH" has to remove "Path" and appear in its own spelling at the end. The entry starting with
  // "=" has to pass through unchanged.
  const std::vector<std::string_view> inherited = {"Path=C:\\old", "=C:=C:\\dir", "X=1"};
  const auto entries = platform::detail::overlay_environment(
      inherited, Settings{{"PATH", "C:\\new"}}, same_without_case);
  harness::require_eq(joined(entries), "=C:=C:\\dir;X=1;PATH=C:\\new;");
}

HARNESS_TEST(spec_errors_name_what_would_be_cut_short) {
  struct Case {
    const char* name;
    platform::ProcessSpec spec;
    // Null means that the spec is accepted.
    const char* error;
  };
  // Strings with a NUL are given their length, as the literal alone would stop at it: "/bin\0x"
  // counts 4 + 1 + 1 = 6. The first case shows that an empty argument and a value starting with
  // "=" are allowed.
  const Case cases[] = {
      {"fine", {"/bin/true", {"a b", ""}, {{"A", "=x"}}}, nullptr},
      {"NUL in argument", {"/bin/true", {std::string("a\0b", 3)}, {}}, "NUL in argument"},
      {"NUL in program", {std::string("/bin\0x", 6), {}, {}}, "NUL in program path"},
      {"empty name", {"/bin/true", {}, {{"", "x"}}}, "empty environment variable name"},
      {"'=' in name", {"/bin/true", {}, {{"A=B", "x"}}}, "'=' in environment variable name"},
      {"NUL in value",
       {"/bin/true", {}, {{"A", std::string("x\0", 2)}}},
       "NUL in environment variable"},
  };
  for (const auto& c : cases) {
    const char* error = platform::detail::spec_error(c.spec);
    // Null cannot become a std::string, so both sides turn it into "none"; the texts are then
    // compared, not the pointers.
    harness::require_eq(std::string(error ? error : "none"),
                        std::string(c.error ? c.error : "none"), c.name);
  }
}
