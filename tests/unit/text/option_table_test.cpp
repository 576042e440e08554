// Command lines read through an option table, and the help written from it.

#include "text/option_table.hpp"

#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

// Parses `args` against a small table and records every call as "name=value" and every
// positional argument as "+arg", in order; an error comes back as "error: what()".
std::string parsed(const std::vector<std::string>& args,
                   text::DoubleDash double_dash = text::DoubleDash::ends_options) {
  // Handlers and the catch block append to this one string, so it shows the order of calls as well
  // as their values.
  std::string calls;
  // The returned handler holds `calls` by reference, which is sound because the options do not
  // outlive this function. `name` is a view, so it must point at something lasting, here string
  // literals.
  const auto record = [&](std::string_view name) {
    return [&calls, name](std::string_view value) {
      calls += std::string(name) + "=" + std::string(value) + ";";
    };
  };
  // An empty third field makes the option a flag that takes no value, and an empty second field
  // means it has no short form.
  const text::Option options[] = {
      {"--verbose", "-v", "", "talk more", record("verbose")},
      {"--threads", "", "N", "how many", record("threads")},
      {"--output", "-o", "PATH", "where", record("output")},
  };
  try {
    text::parse_arguments(
        args, options, [&](std::string_view arg) { calls += "+" + std::string(arg) + ";"; },
        double_dash);
  } catch (const text::OptionError& error) {
    // Calls made before the error stay in front of it, so a failing line can read "verbose=;error:
    // ...".
    calls += std::string("error: ") + error.what();
  }
  return calls;
}

}  // namespace

struct ArgumentsCase {
  harness::RowName name;
  std::vector<std::string> args;
  // The whole transcript expected from parsed(), with a semicolon after each call.
  const char* calls;
};

// Only the first '=' separates name from value, so "--output=a=b" yields "a=b". A lone "-" is
// positional, and the "--" that ends the options is itself not reported.
const ArgumentsCase kArgumentsCases[] = {
    {"none", {}, ""},
    {"flags_long_and_short", {"--verbose", "-v"}, "verbose=;verbose=;"},
    {"value_apart_and_joined", {"--threads", "4", "--threads=8"}, "threads=4;threads=8;"},
    {"value_holding_equals", {"--output=a=b"}, "output=a=b;"},
    {"empty_value", {"--output="}, "output=;"},
    {"short_with_value", {"-o", "file"}, "output=file;"},
    // A value is the next argument whatever it looks like.
    {"value_looking_like_an_option", {"--threads", "--verbose"}, "threads=--verbose;"},
    {"positionals_among_options", {"name", "-", "--verbose", "other"}, "+name;+-;verbose=;+other;"},
    {"double_dash_ends_options", {"--", "--verbose", "-v"}, "+--verbose;+-v;"},
};

HARNESS_TABLE_TEST(arguments_reach_their_options_in_order, kArgumentsCases,
                   const ArgumentsCase& c) {
  harness::require_eq(parsed(c.args), std::string(c.calls));
}

HARNESS_TEST(double_dash_can_be_an_ordinary_argument) {
  // Parsing stops at the error, so "x" leaves no "+x;" in the transcript.
  harness::require_eq(parsed({"--", "x"}, text::DoubleDash::is_argument),
                      std::string("error: unknown option '--'"));
}

struct MalformedCase {
  harness::RowName name;
  std::vector<std::string> args;
  // The message without the "error: " prefix, which the test adds.
  const char* error;
};

// A suggestion needs a close long name: "--thread" lacks one letter and "--verbsoe" swaps two.
// "--VERBOSE" differs in seven letters and gets none. The suggestion leaves out a joined value,
// though the quoted argument keeps it.
const MalformedCase kMalformedCases[] = {
    {"missing_value", {"--threads"}, "option --threads needs a value"},
    {"missing_value_of_short", {"--verbose", "-o"}, "option -o needs a value"},
    {"value_for_a_flag", {"--verbose=yes"}, "option --verbose takes no value"},
    {"unknown", {"--bogus"}, "unknown option '--bogus'"},
    {"unknown_with_value", {"--bogus=1"}, "unknown option '--bogus=1'"},
    {"unknown_short", {"-x"}, "unknown option '-x'"},
    // Short options are too short to guess at.
    {"short_near_a_short", {"-w"}, "unknown option '-w'"},
    {"short_with_value", {"-h=x"}, "unknown option '-h=x'"},
    {"near_miss", {"--thread", "2"}, "unknown option '--thread'; did you mean --threads?"},
    {"swapped_letters", {"--verbsoe"}, "unknown option '--verbsoe'; did you mean --verbose?"},
    {"near_miss_with_value", {"--outptu=x"}, "unknown option '--outptu=x'; did you mean --output?"},
    {"other_case", {"--VERBOSE"}, "unknown option '--VERBOSE'"},
};

HARNESS_TABLE_TEST(malformed_arguments_name_the_problem, kMalformedCases, const MalformedCase& c) {
  const std::string calls = parsed(c.args);
  // Drops the calls made before the error: for "--verbose -o" the transcript is "verbose=;error:
  // ..." and the cut falls at 9. With no error, find gives npos and substr throws, so an accepted
  // line cannot pass.
  harness::require_eq(calls.substr(calls.find("error: ")), "error: " + std::string(c.error));
}

HARNESS_TEST(unknown_option_error_tells_its_parts_apart) {
  const text::Option options[] = {{"--once", "", "", "", [](std::string_view) {}}};
  const std::vector<std::string> args = {"--onse=1"};
  harness::require_throws<text::OptionError>(
      [&] { text::parse_arguments(args, options, [](std::string_view) {}); },
      [](const text::OptionError& error) {
        harness::require_eq(error.kind(), text::OptionError::Kind::unknown, "kind");
        // The argument is kept as typed, while the option below has its "=1" removed.
        harness::require_eq(error.argument(), std::string("--onse=1"), "argument");
        harness::require_eq(error.option(), std::string("--onse"), "option");
        harness::require_eq(error.suggestion(), std::string("--once"), "suggestion");
        // The checks above report any mismatch themselves, so the predicate has nothing left to
        // refuse.
        return true;
      });
}

HARNESS_TEST(help_lines_up_wraps_and_heads_sections) {
  const auto none = [](std::string_view) {};
  // The last field names the section; rows of one section stand together and share a heading.
  const text::Option options[] = {
      {"--exact", "", "", "whole names only", none, "Selecting"},
      {"--skip", "", "PATTERN", "leave out tests whose name contains PATTERN, as often as given",
       none, "Selecting"},
      {"--format", "", "pretty|terse|json", "how to report", none, "Reporting"},
      {"--help", "-h", "", "first line\nsecond line", none, "Reporting"},
  };
  const std::string want =
      "Selecting:\n"
      "  --exact         whole names only\n"
      "  --skip PATTERN  leave out tests whose name\n"
      "                  contains PATTERN, as often as\n"
      "                  given\n"
      "\n"
      "Reporting:\n"
      "  --format pretty|terse|json\n"
      "                  how to report\n"
      "  -h, --help      first line\n"
      "                  second line\n";
  // The numbers are the indent, the column where descriptions start, and the line width. "--skip
  // PATTERN" ends at column 16 and fits before 18. The --format row reaches 28, so its description
  // moves to the next line. "contains PATTERN, as often as" ends at 47, and " given" would pass
  // 48.
  harness::require_eq(text::format_option_help(options, {2, 18, 48}), want);
  // The synopsis shows long names only, so -h is absent.
  harness::require_eq(text::option_synopsis(options),
                      std::string("[--exact] [--skip PATTERN] [--format pretty|terse|json] "
                                  "[--help]"));
}

HARNESS_TEST(a_row_without_a_name_is_a_paragraph_and_described_options_set_nothing) {
  const text::HelpRow paragraph{"", "a paragraph wrapped at the width it is given"};
  // "a paragraph wrapped" is 19 characters, and adding " at" would exceed 20.
  harness::require_eq(text::format_help_rows({&paragraph, 1}, {0, 0, 20}),
                      std::string("a paragraph wrapped\nat the width it is\ngiven\n"));
  int calls = 0;
  const text::Option options[] = {
      {"--count", "", "N", "", [&calls](std::string_view) { ++calls; }}};
  // The described options still parse "--count 2" without error, but the original setter is not
  // run, so the counter stays 0.
  const auto described = text::described_only(options);
  const std::vector<std::string> args = {"--count", "2"};
  text::parse_arguments(args, described, [](std::string_view) {});
  harness::require_eq(calls, 0, "a described option's setter");
  harness::require_eq(described[0].name, options[0].name);
}
