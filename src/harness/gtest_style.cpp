/*
 * Lets a test program take GoogleTest's command line flags and answer in GoogleTest's text and XML
 * forms. Flags are first pulled out of the arguments and written into Options, whose gtest member
 * also marks that this style is in use. A settling step that knows the program's name then fills
 * in the default suite and the report path. Filtering, both listings and the reporter name tests
 * through one splitting rule, so a test is called the same thing in each of them. The reporter
 * prints a test when it finishes and keeps the counts and names that the closing summary needs.
 */
#include "gtest_style.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/xml_text.hpp"
#include "text/whole_number.hpp"

namespace harness {
namespace {

constexpr std::string_view kFlagPrefix = "--gtest_";
constexpr std::string_view kSuiteSeparator = "::";

// The suite and the name in it of `test`, as GoogleTest names them.
std::pair<std::string, std::string> gtest_parts(const TestDescriptor& test,
                                                std::string_view default_suite) {
  // Only the first separator splits: "math::add::carry" gives suite "math" and name "add::carry",
  // while a plain "add" goes to the default suite.
  const std::string_view name = test.name;
  const std::size_t separator = name.find(kSuiteSeparator);
  std::string suite(separator == std::string_view::npos ? default_suite
                                                        : name.substr(0, separator));
  std::string in_suite(
      separator == std::string_view::npos ? name : name.substr(separator + kSuiteSeparator.size()));
  // The prefix goes on the name within the suite, not on the suite, so an ignored "math::add"
  // becomes "math.DISABLED_add" once joined.
  if (test.ignored) in_suite = "DISABLED_" + in_suite;
  return {std::move(suite), std::move(in_suite)};
}

// Empty parts are dropped, so "a::b" split at ':' gives "a" and "b", and an empty text gives no
// parts at all.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    if (end != 0) parts.emplace_back(text.substr(0, end));
    // Skips the separator as well; the min keeps the count within the text when the last part has
    // no separator after it.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// As GoogleTest reads a boolean flag: on when it stands alone, off for "0", "f", "false".
bool flag_value(const std::optional<std::string_view>& value) {
  // Just the first character counts, and an empty value is on: "=0" and "=False" turn the flag
  // off, "=no" leaves it on.
  return !value || !(value->starts_with('0') || value->starts_with('f') || value->starts_with('F'));
}

// Creates the flags on first use; from then on their presence tells the later steps that
// GoogleTest's style was asked for.
GtestFlags& flags_of(Options& options) {
  if (!options.gtest) options.gtest.emplace();
  return *options.gtest;
}

void set_filter(Options& options, std::string_view filter) {
  GtestFlags& flags = flags_of(options);
  // The first '-' ends the positive patterns, and everything after it is negative:
  // "A.*:B.*-A.slow" selects by "A.*" and "B.*" and excludes "A.slow". With "-A.slow" the positive
  // list is empty, which gtest_filter_selects takes as every name. A later filter replaces both
  // lists.
  const std::size_t dash = filter.find('-');
  flags.positive = split(filter.substr(0, dash), ':');
  flags.negative = dash == std::string_view::npos ? std::vector<std::string>{}
                                                  : split(filter.substr(dash + 1), ':');
}

void set_output(Options& options, std::string_view value) {
  if (value != "xml" && !value.starts_with("xml:")) {
    throw UsageError("--gtest_output takes xml or xml:PATH, got '" + std::string(value) + "'");
  }
  // Cuts off the four characters of "xml:"; a bare "xml" and an "xml:" with nothing after it both
  // end up with the default file name, so path.back() below never meets an empty string.
  std::string path(value == "xml" ? "test_detail.xml" : value.substr(4));
  if (path.empty()) path = "test_detail.xml";
  // A path that ends in a separator names a directory: the report is PROGRAM.xml in it.
  if (path.back() == '/' || path.back() == '\\') {
    // The program's name isn't known here, so the directory is kept until settle_gtest_flags can
    // build the full path.
    flags_of(options).output_directory = std::move(path);
  } else {
    options.junit_path = std::move(path);
  }
}

// Flags that steer GoogleTest's own machinery (its death tests, its exception and failure
// hooks, its printing of values): tools pass them, and here they have nothing to change.
constexpr std::string_view kInertFlags[] = {
    "brief",
    "break_on_failure",
    "catch_exceptions",
    "death_test_style",
    "death_test_use_fork",
    "install_failure_signal_handler",
    "print_time",
    "print_utf8",
    "stack_trace_depth",
    "throw_on_failure",
};

void take_flag(std::string_view name, std::optional<std::string_view> value, Options& options) {
  // Tells a missing value from an empty one: "--gtest_filter" throws, while "--gtest_filter="
  // passes on an empty text.
  const auto needs_value = [&]() -> std::string_view {
    if (!value) throw UsageError("--gtest_" + std::string(name) + " needs =VALUE");
    return *value;
  };
  // Done before the name is looked at, so that even a flag without any effect here switches the
  // program to GoogleTest's style.
  flags_of(options);
  if (name == "list_tests") {
    options.list = flag_value(value);
  } else if (name == "filter") {
    set_filter(options, needs_value());
  } else if (name == "also_run_disabled_tests") {
    // An off value leaves options.ignored as it was instead of resetting it.
    if (flag_value(value)) options.ignored = IgnoredMode::include;
  } else if (name == "output") {
    set_output(options, needs_value());
  } else if (name == "color") {
    // Compared in lower case, so "YES" works too; a word that isn't listed, such as "no", turns
    // color off.
    const std::string color = lower(needs_value());
    options.color = color == "auto" ? ColorChoice::automatic
                    : color == "yes" || color == "true" || color == "t" || color == "1"
                        ? ColorChoice::always
                        : ColorChoice::never;
  } else if (name == "shuffle") {
    options.shuffle = flag_value(value);
  } else if (name == "random_seed") {
    const auto seed = text::whole_number<std::uint64_t>(needs_value());
    if (!seed) throw UsageError("--gtest_random_seed must be a whole number");
    // GoogleTest's 0 asks for a seed drawn from the clock: ours draws one when none is given.
    if (*seed != 0) options.shuffle_seed = *seed;
  } else if (name == "repeat") {
    // GoogleTest's -1, for ever, has no counterpart: --until-fail is the nearest.
    const auto rounds = text::whole_number<unsigned>(needs_value());
    // The message can read *value because needs_value has already thrown if there was none.
    if (!rounds || *rounds == 0) {
      throw UsageError("--gtest_repeat must be a whole number of rounds from 1, got '" +
                       std::string(*value) + "'");
    }
    options.repeat = *rounds;
  } else if (name == "fail_fast") {
    options.max_failures = flag_value(value) ? 1 : 0;
  } else if (std::ranges::find(kInertFlags, name) == std::end(kInertFlags)) {
    // Names in kInertFlags fall through without a change, so an error here means a name that is
    // neither handled above nor listed there.
    throw UsageError("unknown GoogleTest flag --gtest_" + std::string(name));
  }
}

std::string plural(std::size_t count, std::string_view noun, std::string_view ending = "s") {
  return std::to_string(count) + " " + std::string(noun) + std::string(count == 1 ? "" : ending);
}

// Prints results in GoogleTest's layout. run_started must come first, since it sets the suite
// count that run_finished repeats; test_finished in between adds to the tallies. The stream is
// held by reference and must outlive the reporter.
class GtestReporter final : public Reporter {
 public:
  GtestReporter(std::ostream& out, bool color, std::string default_suite, bool runs_ignored)
      : out_(out),
        color_(color),
        default_suite_(std::move(default_suite)),
        runs_ignored_(runs_ignored) {}

  void run_started(const RunStart& start) override {
    std::vector<std::string> suites;
    std::size_t running = 0;
    for (const TestDescriptor* test : start.tests) {
      // Ignored tests that won't run are left out of the heading's counts, just as test_finished
      // keeps them out of the totals.
      if (test->ignored && !runs_ignored_) continue;
      ++running;
      std::string suite = gtest_parts(*test, default_suite_).first;
      if (std::ranges::find(suites, suite) == suites.end()) suites.push_back(std::move(suite));
    }
    suites_ = suites.size();
    out_ << paint("[==========]", kGreen) << " Running " << plural(running, "test") << " from "
         << plural(suites_, "test suite") << ".\n";
    out_.flush();
  }

  // The whole of a test at once: tests run side by side, and a reader matches each "RUN" line
  // with the next result line.
  void test_finished(const TestResult& result) override {
    const std::string name = gtest_name(*result.test, default_suite_);
    std::string text = paint("[ RUN      ]", kGreen) + " " + name + "\n";
    switch (result.status) {
      case Status::ignored:
        // Returns before anything is written: the text begun above is dropped, and the test shows
        // up only in the closing count of disabled tests.
        ++disabled_;
        return;
      case Status::passed:
        ++passed_;
        text += with_newline(result.output.all()) + paint("[       OK ]", kGreen);
        break;
      case Status::failed:
      case Status::interrupted:
        failed_.push_back(name);
        // The output is closed with a newline first, so that the "file:line: Failure" text starts
        // a line of its own even if the test's last write didn't end one.
        text += with_newline(result.output.all()) + failure_place(result) + ": Failure\n" +
                with_newline(result.message) + paint("[  FAILED  ]", kRed);
        break;
      case Status::skipped:
        // As GoogleTest's GTEST_SKIP() reads, which CMake's module takes for a skip.
        skipped_.push_back(name);
        text += with_newline(result.output.all()) + failure_place(result) + ": Skipped\n" +
                with_newline(result.message) + paint("[  SKIPPED ]", kGreen);
        break;
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed).count();
    // Written as one finished string, then flushed, so a reader following the output sees the
    // result right away.
    out_ << text + " " + name + " (" + std::to_string(milliseconds) + " ms)\n";
    out_.flush();
  }

  // Both standard streams go to the same output, in the order they are reported.
  void suite_output(StandardStream, std::string_view text) override { out_ << text; }

  void run_finished(const RunSummary& summary) override {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(summary.elapsed).count();
    // The total is made of passed, skipped and failed tests, the last including interrupted ones;
    // disabled tests are counted apart.
    out_ << paint("[==========]", kGreen) << " "
         << plural(passed_ + skipped_.size() + failed_.size(), "test") << " from "
         << plural(suites_, "test suite") << " ran. (" << milliseconds << " ms total)\n";
    out_ << paint("[  PASSED  ]", kGreen) << " " << plural(passed_, "test") << ".\n";
    if (!skipped_.empty()) {
      out_ << paint("[  SKIPPED ]", kGreen) << " " << plural(skipped_.size(), "test")
           << ", listed below:\n";
      for (const std::string& name : skipped_)
        out_ << paint("[  SKIPPED ]", kGreen) << " " << name << '\n';
    }
    if (!failed_.empty()) {
      out_ << paint("[  FAILED  ]", kRed) << " " << plural(failed_.size(), "test")
           << ", listed below:\n";
      for (const std::string& name : failed_)
        out_ << paint("[  FAILED  ]", kRed) << " " << name << '\n';
      out_ << "\n " << plural(failed_.size(), "FAILED TEST", "S") << '\n';
    }
    if (disabled_ != 0) {
      out_ << "  YOU HAVE " << plural(disabled_, "DISABLED TEST", "S") << "\n\n";
    }
    out_.flush();
  }

  void flush() override { out_.flush(); }

 private:
  static constexpr std::string_view kGreen = "\x1b[32m";
  static constexpr std::string_view kRed = "\x1b[31m";

  static std::string with_newline(std::string text) {
    // Empty text stays empty, so a test that wrote nothing adds no blank line.
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    return text;
  }

  // Where the failed check stands, or else the test itself, as "file:line".
  static std::string failure_place(const TestResult& result) {
    if (result.failed_at)
      return result.failed_at->file + ":" + std::to_string(result.failed_at->line);
    // Without a recorded place the test's own start line is used; a null file name must be
    // replaced before it is made into a std::string.
    const char* file = result.test->source_file;
    return std::string(file != nullptr ? file : "unknown file") + ":" +
           std::to_string(result.test->start_line);
  }

  std::string paint(std::string_view text, std::string_view color) const {
    if (!color_) return std::string(text);
    return std::string(color) + std::string(text) + "\x1b[0m";
  }

  std::ostream& out_;
  bool color_;
  std::string default_suite_;
  bool runs_ignored_;
  std::size_t suites_ = 0;
  std::size_t passed_ = 0;
  std::size_t disabled_ = 0;
  std::vector<std::string> skipped_;
  std::vector<std::string> failed_;
};

// The suites of `jobs` in the order of their first tests, each with its tests' names in it.
std::vector<std::pair<std::string, std::vector<const TestDescriptor*>>> by_suite(
    std::span<const Job> jobs, std::string_view default_suite) {
  std::vector<std::pair<std::string, std::vector<const TestDescriptor*>>> suites;
  for (const Job& job : jobs) {
    std::string suite = gtest_parts(*job.test, default_suite).first;
    // Searching all suites so far, not just the last, gathers tests of one suite even when others
    // stand between them: jobs a::x, b::y, a::z give a with x and z, then b with y.
    auto at = std::ranges::find(suites, suite, [](const auto& entry) { return entry.first; });
    if (at == suites.end()) at = suites.insert(suites.end(), {std::move(suite), {}});
    at->second.push_back(job.test);
  }
  return suites;
}

}  // namespace

std::string gtest_name(const TestDescriptor& test, std::string_view default_suite) {
  auto [suite, in_suite] = gtest_parts(test, default_suite);
  return suite + "." + in_suite;
}

std::vector<std::string> take_gtest_flags(std::span<const std::string> args, Options& options) {
  std::vector<std::string> rest;
  bool options_ended = false;
  for (const std::string& arg : args) {
    if (options_ended || !arg.starts_with(kFlagPrefix)) {
      // From "--" on, arguments pass through untouched even if they look like GoogleTest flags;
      // the "--" itself is handed on too, for whoever reads the rest.
      options_ended = options_ended || arg == "--";
      rest.push_back(arg);
      continue;
    }
    const std::string_view flag = std::string_view(arg).substr(kFlagPrefix.size());
    const std::size_t equals = flag.find('=');
    // Splits at the first '=', so a value may contain more of them: "filter=A.*" gives name
    // "filter" and value "A.*". With no '=' the substr up to npos takes the whole flag as the
    // name.
    take_flag(
        flag.substr(0, equals),
        equals == std::string_view::npos ? std::nullopt : std::optional(flag.substr(equals + 1)),
        options);
  }
  // Set after the loop, so any GoogleTest flag overrides a format already in options.
  if (options.gtest) options.format = Format::gtest;
  return rest;
}

// Must run after take_gtest_flags, whose output directory it completes. It also covers a format
// chosen without any GoogleTest flag, where the flags don't exist yet.
void settle_gtest_flags(Options& options, std::string_view program) {
  if (!options.gtest && options.format != Format::gtest) return;
  if (!options.gtest) options.gtest.emplace();
  // A suite's name is a C++ name there: the filter's '-' and ':' would cut through another.
  std::string suite(program);
  // A program called "my-tests" gets the default suite "my_tests".
  std::ranges::replace_if(
      suite, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; }, '_');
  options.gtest->default_suite = suite;
  if (!options.gtest->output_directory.empty()) {
    // Uses the program's name as given, not the cleaned suite name: "out/" and "my-tests" make
    // "out/my-tests.xml".
    options.junit_path = options.gtest->output_directory + std::string(program) + ".xml";
  }
}

bool gtest_filter_selects(const GtestFlags& filter, std::string_view name) {
  const auto any = [&](const std::vector<std::string>& patterns) {
    return std::ranges::any_of(
        patterns, [&](const std::string& pattern) { return glob_matches(name, pattern); });
  };
  // A negative match wins over a positive one, and an empty positive list admits every name that
  // no negative pattern matches.
  return (filter.positive.empty() || any(filter.positive)) && !any(filter.negative);
}

void list_gtest_tests(std::span<const Job> jobs, std::string_view default_suite,
                      std::ostream& out) {
  for (const auto& [suite, tests] : by_suite(jobs, default_suite)) {
    // The suite's line ends in a dot and its tests are indented below, so a reader can join the
    // two into the full name.
    out << suite << ".\n";
    for (const TestDescriptor* test : tests)
      out << "  " << gtest_parts(*test, default_suite).second << '\n';
  }
}

std::string gtest_listing_xml(std::span<const Job> jobs, std::string_view default_suite) {
  const auto suites = by_suite(jobs, default_suite);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" +
                    std::to_string(jobs.size()) + "\" name=\"AllTests\">\n";
  // by_suite keeps every job exactly once, so the suites' counts add up to the total written
  // above. Names and paths are escaped because they stand inside quoted attributes.
  for (const auto& [suite, tests] : suites) {
    xml += "  <testsuite name=\"" + xml_escape(suite) + "\" tests=\"" +
           std::to_string(tests.size()) + "\">\n";
    for (const TestDescriptor* test : tests) {
      xml += "    <testcase name=\"" + xml_escape(gtest_parts(*test, default_suite).second) +
             "\" file=\"" + xml_escape(test->source_file != nullptr ? test->source_file : "") +
             "\" line=\"" + std::to_string(test->start_line) + "\" />\n";
    }
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

std::unique_ptr<Reporter> make_gtest_reporter(std::ostream& out, bool color,
                                              std::string default_suite, bool runs_ignored) {
  return std::make_unique<GtestReporter>(out, color, std::move(default_suite), runs_ignored);
}

}  // namespace harness
