// The harness's command line and environment, read in-process.

#include "options.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/text.hpp"
#include "selection.hpp"
#include "support/files.hpp"

namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned function keeps a reference to the map, not a copy, so the map must outlive it. A
// variable set to "" comes back as an empty string and an absent one as nullopt, which lets the
// tests tell the two apart.
harness::EnvironmentLookup lookup(const Variables& variables) {
  return [&variables](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> comparator lets find take the string_view as it is, without building a
    // std::string first.
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// By default the map is empty, so every variable looks unset. A map made in the call itself lives
// until the full expression ends, which is long enough for the lookup that refers to it.
harness::Options parsed(const std::vector<std::string>& args, const Variables& variables = {}) {
  return harness::parse_options(args, lookup(variables));
}

// A comma follows every item, the last one too: {"handoff", "-odd"} gives "handoff,-odd," and an
// empty list gives "". One string comparison thus checks the items, their number and their order.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += item + ",";
  return text;
}

// The index in Options counts from 1, whatever the source it came from counted from, so the first
// of two shards reads "1/2".
std::string shard_of(const harness::Options& options) {
  return std::to_string(options.shard_index) + "/" + std::to_string(options.shard_count);
}

// Every row starts with the same file and line, and its function is null: such rows can be
// shuffled and compared but not run.
harness::TestDescriptor row(const char* name) {
  return {name, false, nullptr, "t.cpp", 1, 1, 1, 1, {}, harness::TestKind::unit, nullptr};
}

std::vector<std::string> shuffled_names(const std::vector<harness::TestDescriptor>& rows,
                                        std::uint64_t seed) {
  // Each job points into rows, so the loop must bind by reference; a copy per turn would leave
  // dangling pointers. The names are copied out as strings and stay valid after the rows are gone.
  std::vector<harness::Job> jobs;
  for (const auto& r : rows) jobs.push_back({&r, true});
  harness::shuffle_jobs(jobs, seed);
  std::vector<std::string> names;
  for (const auto& job : jobs) names.emplace_back(job.test->name);
  return names;
}

}  // namespace

HARNESS_TEST(shard_comes_from_the_highest_ranked_source) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Variables variables;
    const char* shard;
  };
  // The TEST_ and GTEST_ indexes count from 0, so index 2 of 3 must read "3/3";
  // HARNESS_SHARD_INDEX counts from 1, so 1 of 5 reads "1/5". Where sources compete, each would
  // give a different shard, so the result tells which one won: in "command line over all" the
  // losers would give "1/5" and "2/4".
  const Case cases[] = {
      {"none", {}, {}, "1/1"},
      {"runner's, counted from 0",
       {},
       {{"TEST_SHARD_INDEX", "2"}, {"TEST_TOTAL_SHARDS", "3"}},
       "3/3"},
      {"runner's other names",
       {},
       {{"GTEST_SHARD_INDEX", "0"}, {"GTEST_TOTAL_SHARDS", "2"}},
       "1/2"},
      {"TEST_ over GTEST_",
       {},
       {{"TEST_SHARD_INDEX", "1"},
        {"TEST_TOTAL_SHARDS", "4"},
        {"GTEST_SHARD_INDEX", "0"},
        {"GTEST_TOTAL_SHARDS", "2"}},
       "2/4"},
      {"HARNESS_ over TEST_",
       {},
       {{"HARNESS_SHARD_INDEX", "1"},
        {"HARNESS_SHARD_COUNT", "5"},
        {"TEST_SHARD_INDEX", "1"},
        {"TEST_TOTAL_SHARDS", "4"}},
       "1/5"},
      {"command line over all",
       {"--shard", "2/2"},
       {{"HARNESS_SHARD_INDEX", "1"},
        {"HARNESS_SHARD_COUNT", "5"},
        {"TEST_SHARD_INDEX", "1"},
        {"TEST_TOTAL_SHARDS", "4"}},
       "2/2"},
      {"empty is unset", {}, {{"TEST_SHARD_INDEX", ""}, {"TEST_TOTAL_SHARDS", ""}}, "1/1"},
  };
  for (const Case& c : cases) {
    harness::require_eq(shard_of(parsed(c.args, c.variables)), std::string(c.shard), c.name);
  }
}

struct MalformedVariables {
  harness::RowName name;
  Variables variables;
  const char* message;  // how the usage error starts
};

// The index has to stay below the count, so 3 of 3 is refused when counting from 0, and with a
// count of 0 no index is valid. Index and count also go together: one without the other is an
// error, not a default.
const MalformedVariables kMalformedVariables[] = {
    {"shard_index_past_the_count",
     {{"TEST_SHARD_INDEX", "3"}, {"TEST_TOTAL_SHARDS", "3"}},
     "TEST_SHARD_INDEX/TEST_TOTAL_SHARDS must be INDEX/COUNT with 0 <= INDEX < COUNT, got "
     "'3/3'"},
    {"shard_count_alone",
     {{"TEST_TOTAL_SHARDS", "3"}},
     "TEST_SHARD_INDEX and TEST_TOTAL_SHARDS must be set together"},
    {"negative_shard_index",
     {{"GTEST_SHARD_INDEX", "-1"}, {"GTEST_TOTAL_SHARDS", "2"}},
     "GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS must be INDEX/COUNT"},
    // A lower-ranked source that is malformed is an error even when a higher one is fine.
    {"malformed_below_a_sound_source",
     {{"HARNESS_SHARD_INDEX", "1"},
      {"HARNESS_SHARD_COUNT", "2"},
      {"TEST_SHARD_INDEX", "0"},
      {"TEST_TOTAL_SHARDS", "0"}},
     "TEST_SHARD_INDEX/TEST_TOTAL_SHARDS must be"},
    {"guard_not_a_switch", {{"HARNESS_GUARD", "no"}}, "HARNESS_GUARD must be 0 or 1, got 'no'"},
};

HARNESS_TABLE_TEST(malformed_runner_variables_are_usage_errors, kMalformedVariables,
                   const MalformedVariables& c) {
  // The message is compared only at its start, so a row may leave out the tail, as
  // negative_shard_index does with the values it got.
  harness::require_throws<harness::UsageError>(
      [&] { parsed({}, c.variables); },
      [&](const harness::UsageError& error) {
        return std::string_view(error.what()).starts_with(c.message);
      });
}

HARNESS_TEST(runner_variables_fill_what_the_command_line_leaves_open) {
  // Only the GTEST_ name of the status file is set here, so that the fallback to it shows; the
  // TEST_ name joins further down.
  const Variables variables = {
      {"XML_OUTPUT_FILE", "out/test.xml"},
      {"TESTBRIDGE_TEST_ONLY", "manifest"},
      {"TEST_TMPDIR", "/sandbox/tmp"},
      {"TEST_PREMATURE_EXIT_FILE", "/sandbox/exited"},
      {"GTEST_SHARD_STATUS_FILE", "/sandbox/gtest-status"},
  };
  const auto from_environment = parsed({}, variables);
  // The guard is on unless it is switched off, so both the default and the "0" need a check.
  harness::require(from_environment.crash_guard, "the tests run in a child process by default");
  harness::require(!parsed({}, {{"HARNESS_GUARD", "0"}}).crash_guard, "HARNESS_GUARD=0");
  harness::require_eq(from_environment.junit_path, std::string("out/test.xml"), "JUnit path");
  harness::require_eq(joined(from_environment.filters), std::string("manifest,"), "filter");
  harness::require_eq(from_environment.temp_root, std::string("/sandbox/tmp"), "temp root");
  harness::require_eq(from_environment.premature_exit_file, std::string("/sandbox/exited"),
                      "premature-exit file");
  harness::require_eq(from_environment.shard_status_file, std::string("/sandbox/gtest-status"),
                      "status file under its other name");

  // The copy keeps all the variables above, so each check below has a competing value:
  // out/test.xml against mine.xml, manifest against the filters given, and one status file against
  // the other.
  auto with_status = variables;
  with_status["TEST_SHARD_STATUS_FILE"] = "/sandbox/status";
  // Everything after "--" is a filter, even with a leading dash; without it "-odd" would be read
  // as an option.
  const auto overridden = parsed({"--junit", "mine.xml", "handoff", "--", "-odd"}, with_status);
  harness::require_eq(overridden.junit_path, std::string("mine.xml"), "--junit wins");
  // The absence of "manifest," matters as much as the two names: the variable's filter is dropped,
  // not added to.
  harness::require_eq(joined(overridden.filters), std::string("handoff,-odd,"),
                      "command-line filters replace the variable's");
  harness::require_eq(overridden.shard_status_file, std::string("/sandbox/status"),
                      "TEST_ name over GTEST_ name");
}

struct UnknownOption {
  harness::RowName name;
  const char* arg;
  // This is the whole message, not just its start, so the row without a suggestion also proves
  // that none is appended.
  const char* message;
};

// The first three arguments each lack one letter of a real option. The error quotes the argument
// as given, with its "=2", while the suggestion names the bare option.
const UnknownOption kUnknownOptions[] = {
    {"missing_letter", "--test-thread=2",
     "unknown option '--test-thread=2'; did you mean --test-threads?"},
    {"dropped_letter", "--shufle", "unknown option '--shufle'; did you mean --shuffle?"},
    {"prefix", "--include-ignore",
     "unknown option '--include-ignore'; did you mean --include-ignored?"},
    {"nothing_near", "--bogus", "unknown option '--bogus'"},
};

HARNESS_TABLE_TEST(unknown_option_names_the_nearest_one, kUnknownOptions, const UnknownOption& c) {
  harness::require_throws<harness::UsageError>([&] { parsed({c.arg}); },
                                               [&](const harness::UsageError& error) {
                                                 // The string_view makes this a comparison of text;
                                                 // two plain char pointers would be compared by
                                                 // address.
                                                 return error.what() == std::string_view(c.message);
                                               });
}

HARNESS_TEST(help_shows_every_option_of_the_table_with_its_value) {
  // The table is built from an Options object, but nothing is parsed into it here; only names,
  // hints and help texts are read.
  harness::Options options;
  const std::string help = harness::usage("suite");
  for (const text::Option& option : harness::option_table(options)) {
    std::string shown(option.name);
    if (!option.value_hint.empty()) shown += " " + std::string(option.value_hint);
    // An option counts as shown when it stands after the indent of its entry or after a comma
    // behind another name. Its value hint must follow at once, so "--name HINT" is searched for as
    // one piece.
    harness::require(help.find("  " + shown) != std::string::npos ||
                         help.find(", " + shown) != std::string::npos,
                     "help shows " + shown);
    // Only the first 20 characters have to stand unbroken, so a longer help text may be wrapped
    // after them. A shorter one is searched for whole.
    harness::require(help.find(std::string(option.help).substr(0, 20)) != std::string::npos,
                     "help explains " + shown);
  }
}

// The events document heads each event "### `name`"; --format's help must name every one.
HARNESS_TEST(format_help_names_every_event_of_the_events_document) {
  const std::string document = test_support::read_file(
      platform::path_from_utf8(HARNESS_SOURCE_ROOT) / "docs" / "harness-events.md");
  std::vector<std::string> events;
  // The leading newline ties the match to the start of a line, so the same characters within a
  // sentence are not taken for a heading.
  constexpr std::string_view kHeading = "\n### `";
  for (std::size_t at = document.find(kHeading); at != std::string::npos;
       at = document.find(kHeading, at + 1)) {
    // The name runs from behind the opening backtick to the next one: "### `test_finished`" gives
    // test_finished.
    const std::size_t begin = at + kHeading.size();
    events.push_back(document.substr(begin, document.find('`', begin) - begin));
  }
  // Without this check a change in the style of the headings would leave the list empty, and the
  // loop at the end would pass without comparing anything.
  harness::require(!events.empty(), "the document heads its events as expected");

  harness::Options options;
  const auto table = harness::option_table(options);
  const auto format = std::find_if(table.begin(), table.end(), [](const text::Option& option) {
    return option.name == "--format";
  });
  // This has to come before the loop, which dereferences format; a failed require ends the test
  // first.
  harness::require(format != table.end(), "--format is an option");
  for (const std::string& event : events) {
    harness::require_contains(format->help, event, "--format's help");
  }
}

HARNESS_TEST(color_under_auto_needs_a_terminal_that_shows_it) {
  struct Case {
    harness::ColorChoice choice;
    bool terminal;
    Variables variables;
    bool colored;
  };
  using enum harness::ColorChoice;
  // Under automatic, color needs a terminal, a TERM other than "dumb" and no NO_COLOR with a
  // value; an empty NO_COLOR counts as unset. The choices always and never override all of that,
  // as the last two rows show.
  const Case cases[] = {
      {automatic, true, {}, true},
      {automatic, true, {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, true},
      {automatic, false, {}, false},
      {automatic, true, {{"NO_COLOR", "1"}}, false},
      {automatic, true, {{"TERM", "dumb"}}, false},
      {always, false, {{"TERM", "dumb"}, {"NO_COLOR", "1"}}, true},
      {never, true, {}, false},
  };
  // The cases have no names, so a failure gives the index, counted from 0: "case 4" is the dumb
  // terminal.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    harness::require_eq(harness::wants_color(c.choice, c.terminal, lookup(c.variables)), c.colored,
                        "case " + std::to_string(i));
  }
}

// A filtered run with the same seed must keep the relative order of the full run. A shuffle that
// picks by position, as std::shuffle does, would not ensure this, since its picks depend on the
// number of jobs.
HARNESS_TEST(shuffled_subset_keeps_the_order_of_the_whole) {
  const std::vector<harness::TestDescriptor> all = {
      row("alpha"),   row("bravo"), row("charlie"), row("delta"), row("echo"),
      row("foxtrot"), row("golf"),  row("hotel"),   row("india"), row("juliett")};
  std::vector<harness::TestDescriptor> subset;
  for (const auto& r : all) {
    // Five of the ten names hold an 'o': bravo, echo, foxtrot, golf and hotel.
    if (std::strchr(r.name, 'o') != nullptr) subset.push_back(r);
  }
  // A shuffle that did nothing would pass every check in the loop. The names are listed in sorted
  // order, so one result that is not sorted proves that something moved.
  bool moved = false;
  for (const std::uint64_t seed : {1u, 2u, 12345u}) {
    const auto whole = shuffled_names(all, seed);
    harness::require_eq(joined(shuffled_names(all, seed)), joined(whole),
                        "the same seed, the same order");
    std::vector<std::string> expected;
    // The expected order is the shuffled whole with the other names struck out, by the same 'o'
    // test that built the subset.
    std::ranges::copy_if(whole, std::back_inserter(expected),
                         [](const std::string& name) { return name.find('o') != name.npos; });
    harness::require_eq(joined(shuffled_names(subset, seed)), joined(expected),
                        "subset order, seed " + std::to_string(seed));
    moved = moved || !std::ranges::is_sorted(whole);
  }
  harness::require(moved, "some seed moves a test");
}

HARNESS_TEST(duplicate_names_are_found_with_every_place) {
  harness::TestDescriptor rows[] = {row("b"), row("a"), row("b"), row("c"), row("a"), row("b")};
  // Distinct lines, 10 to 15, make each place recognizable: "a" stands at 11 and 14, "b" at 10, 12
  // and 15.
  for (unsigned i = 0; i < std::size(rows); ++i) rows[i].start_line = 10 + i;
  // Names are reported in sorted order although "b" comes first in the rows, and the places of a
  // name keep the order of the rows. "c" occurs once and is left out, and no newline follows the
  // last entry.
  harness::require_eq(harness::duplicate_names(rows),
                      std::string("test name 'a' is registered more than once: at t.cpp:11 and "
                                  "at t.cpp:14\n"
                                  "test name 'b' is registered more than once: at t.cpp:10 and "
                                  "at t.cpp:12 and at t.cpp:15"));
  harness::require_eq(harness::duplicate_names(std::span(rows).subspan(0, 2)), std::string(),
                      "unique names");
  // As the registry hands them over: sorted.
  const harness::TestDescriptor sorted[] = {row("a"), row("b"), row("b"), row("c")};
  harness::require_eq(harness::duplicate_names(sorted),
                      std::string("test name 'b' is registered more than once: at t.cpp:1 and "
                                  "at t.cpp:1"));
}

// Isolation comes from the option or HARNESS_ISOLATE; retries only with it, since a failed
// test may leave the shared process of a thread run in any state.
struct IsolationCase {
  harness::RowName name;
  std::vector<std::string> args;
  Variables variables;
  // This and retries are compared only when error is null; in the refused cases their values mean
  // nothing.
  bool isolate;
  unsigned retries;
  const char* error;  // the start of the usage error; nullptr: accepted
};

// HARNESS_ISOLATE=0 does not undo --isolate, and HARNESS_ISOLATE=1 is enough to permit retries. A
// count of 0 is valid, while -1 and 101 are refused; the -1 is read as the value of --retries, not
// as another option.
const IsolationCase kIsolationCases[] = {
    {"neither", {}, {}, false, 0, nullptr},
    {"option", {"--isolate"}, {}, true, 0, nullptr},
    {"variable_on", {}, {{"HARNESS_ISOLATE", "1"}}, true, 0, nullptr},
    {"variable_off", {}, {{"HARNESS_ISOLATE", "0"}}, false, 0, nullptr},
    {"option_over_variable", {"--isolate"}, {{"HARNESS_ISOLATE", "0"}}, true, 0, nullptr},
    {"retries_with_variable", {"--retries", "2"}, {{"HARNESS_ISOLATE", "1"}}, true, 2, nullptr},
    {"no_retries", {"--isolate", "--retries=0"}, {}, true, 0, nullptr},
    {"retries_alone", {"--retries", "2"}, {}, false, 0, "--retries needs --isolate"},
    {"negative_retries",
     {"--isolate", "--retries", "-1"},
     {},
     false,
     0,
     "--retries must be a whole number"},
    {"too_many_retries",
     {"--isolate", "--retries", "101"},
     {},
     false,
     0,
     "--retries must be a whole number"},
    {"variable_not_a_switch",
     {},
     {{"HARNESS_ISOLATE", "yes"}},
     false,
     0,
     "HARNESS_ISOLATE must be 0 or 1"},
};

HARNESS_TABLE_TEST(isolation_and_retries_are_read_and_checked, kIsolationCases,
                   const IsolationCase& c) {
  // A refused case yields no Options to look at, so it ends here.
  if (c.error != nullptr) {
    harness::require_throws<harness::UsageError>(
        [&] { parsed(c.args, c.variables); },
        [&](const harness::UsageError& error) {
          return std::string_view(error.what()).starts_with(c.error);
        });
    return;
  }
  const harness::Options options = parsed(c.args, c.variables);
  // The expect_ checks record a failure and go on, so one run shows both values when both are
  // wrong.
  harness::expect_eq(options.isolate, c.isolate, "isolate");
  harness::expect_eq(options.retries, c.retries, "retries");
}
