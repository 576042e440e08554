#include "options.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace harness {
namespace {

constexpr unsigned kMaxThreads = 4096;

// The whole of `text` as a number, or nothing.
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

unsigned parse_thread_count(std::string_view text, std::string_view source) {
  const auto value = whole_number<unsigned>(text);
  if (!value || *value < 1 || *value > kMaxThreads) {
    throw UsageError(std::string(source) + " must be a whole number from 1 to " +
                     std::to_string(kMaxThreads) + ", got '" + std::string(text) + "'");
  }
  return *value;
}

// Sets the shard from its two parts, each as given in `source`.
void set_shard(Options& options, std::string_view index, std::string_view count,
               std::string_view source) {
  const auto i = whole_number<unsigned>(index);
  const auto n = whole_number<unsigned>(count);
  if (!i || !n || *i < 1 || *n < 1 || *i > *n) {
    throw UsageError(std::string(source) + " must be INDEX/COUNT with 1 <= INDEX <= COUNT, got '" +
                     std::string(index) + "/" + std::string(count) + "'");
  }
  options.shard_index = *i;
  options.shard_count = *n;
}

void shard_from_environment(Options& options, EnvironmentLookup environment) {
  const auto value = [&](const char* name) -> std::string_view {
    const char* text = environment(name);
    return text != nullptr ? text : "";
  };
  const std::string_view index = value("HARNESS_SHARD_INDEX");
  const std::string_view count = value("HARNESS_SHARD_COUNT");
  if (index.empty() && count.empty()) return;
  if (index.empty() || count.empty()) {
    throw UsageError("HARNESS_SHARD_INDEX and HARNESS_SHARD_COUNT must be set together");
  }
  set_shard(options, index, count, "HARNESS_SHARD_INDEX/HARNESS_SHARD_COUNT");
}

template <typename Enum, std::size_t N>
Enum parse_choice(std::string_view option, std::string_view text,
                  const std::pair<std::string_view, Enum> (&choices)[N]) {
  std::string names;
  for (const auto& [name, value] : choices) {
    if (name == text) return value;
    names += names.empty() ? "" : ", ";
    names += name;
  }
  throw UsageError("invalid value '" + std::string(text) + "' for " + std::string(option) +
                   " (expected one of: " + names + ")");
}

constexpr std::pair<std::string_view, ColorChoice> kColorChoices[] = {
    {"auto", ColorChoice::automatic},
    {"always", ColorChoice::always},
    {"never", ColorChoice::never},
};
constexpr std::pair<std::string_view, Format> kFormatChoices[] = {
    {"pretty", Format::pretty},
    {"terse", Format::terse},
    {"json", Format::json},
};

// Walks the arguments, handing out option values given either as "--name=value" or as the
// next argument.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<const std::string> args) : args_(args) {}

  bool done() const { return index_ >= args_.size(); }

  std::string_view next() {
    std::string_view arg = args_[index_++];
    has_inline_value_ = false;
    if (arg.starts_with("--")) {
      if (const auto equals = arg.find('='); equals != std::string_view::npos) {
        has_inline_value_ = true;
        inline_value_ = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    return arg;
  }

  std::string_view value_of(std::string_view option) {
    if (std::exchange(has_inline_value_, false)) return inline_value_;
    if (done()) throw UsageError("option " + std::string(option) + " needs a value");
    return args_[index_++];
  }

  void expect_no_value(std::string_view option) const {
    if (has_inline_value_) throw UsageError("option " + std::string(option) + " takes no value");
  }

 private:
  std::span<const std::string> args_;
  std::size_t index_ = 0;
  bool has_inline_value_ = false;
  std::string_view inline_value_;
};

}  // namespace

Options parse_options(std::span<const std::string> args, EnvironmentLookup environment) {
  Options options;
  if (const char* threads = environment("HARNESS_TEST_THREADS"); threads && *threads != '\0') {
    options.threads = parse_thread_count(threads, "HARNESS_TEST_THREADS");
  }
  shard_from_environment(options, environment);
  ArgumentReader reader(args);
  bool only_positionals = false;
  while (!reader.done()) {
    const std::string_view arg = reader.next();
    if (only_positionals || !arg.starts_with("-") || arg == "-") {
      options.filters.emplace_back(arg);
      continue;
    }
    // Flags first: each takes no value.
    const std::pair<std::string_view, bool*> flags[] = {
        {"--exact", &options.exact}, {"--list", &options.list}, {"--shuffle", &options.shuffle},
        {"--help", &options.help},   {"-h", &options.help},
    };
    bool matched = false;
    for (const auto& [name, target] : flags) {
      if (arg == name) {
        reader.expect_no_value(arg);
        *target = matched = true;
      }
    }
    if (matched) continue;
    if (arg == "--") {
      only_positionals = true;
    } else if (arg == "--nocapture") {
      reader.expect_no_value(arg);
      options.capture = false;
    } else if (arg == "--ignored" || arg == "--include-ignored") {
      reader.expect_no_value(arg);
      // --include-ignored is the wider of the two and wins whatever the order.
      if (arg == "--include-ignored" || options.ignored == IgnoredMode::skip) {
        options.ignored = arg == "--ignored" ? IgnoredMode::only : IgnoredMode::include;
      }
    } else if (arg == "--skip") {
      options.skips.emplace_back(reader.value_of(arg));
    } else if (arg == "--test-threads") {
      options.threads = parse_thread_count(reader.value_of(arg), "--test-threads");
    } else if (arg == "--color") {
      options.color = parse_choice(arg, reader.value_of(arg), kColorChoices);
    } else if (arg == "--format") {
      options.format = parse_choice(arg, reader.value_of(arg), kFormatChoices);
    } else if (arg == "--shard") {
      const std::string_view shard = reader.value_of(arg);
      const auto slash = shard.find('/');
      set_shard(options, shard.substr(0, slash),
                slash == std::string_view::npos ? "" : shard.substr(slash + 1), "--shard");
    } else if (arg == "--shuffle-seed") {
      const std::string_view seed = reader.value_of(arg);
      options.shuffle_seed = whole_number<std::uint64_t>(seed);
      if (!options.shuffle_seed) {
        throw UsageError("--shuffle-seed must be a whole number, got '" + std::string(seed) + "'");
      }
      options.shuffle = true;
    } else if (arg == "--junit") {
      options.junit_path = reader.value_of(arg);
      if (options.junit_path.empty()) throw UsageError("option --junit needs a file path");
    } else {
      throw UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  return options;
}

std::string usage(std::string_view program) {
  const std::string p(program);
  return "Usage: " + p +
         " [OPTIONS] [FILTERS...]\n"
         "\n"
         "Runs the tests of this executable on worker threads and reports them. The exit\n"
         "status is 0 when every selected test passed, and 101 when a test failed, the run\n"
         "was interrupted or the command line is malformed.\n"
         "\n"
         "A test runs if its name contains any of FILTERS (all tests run when none is given).\n"
         "\n"
         "Selecting:\n"
         "  --exact              filters and --skip patterns match whole names only\n"
         "  --skip PATTERN       do not run tests whose name contains PATTERN (repeatable)\n"
         "  --ignored            run only the tests marked as ignored\n"
         "  --include-ignored    run the tests marked as ignored as well\n"
         "  --shard INDEX/COUNT  run only shard INDEX (1 to COUNT) of the selected tests: every\n"
         "                       COUNT-th one in registry order, starting at the INDEX-th, so\n"
         "                       COUNT runs with the same filters run each test exactly once\n"
         "\n"
         "Execution:\n"
         "  --test-threads N     run N tests at a time (default: one per processor); 1 runs\n"
         "                       them one after another in registry order\n"
         "  --shuffle            run the tests in a random order, to find tests that depend on\n"
         "                       each other; the report names the seed\n"
         "  --shuffle-seed N     run them in the shuffled order that seed N gives (the same\n"
         "                       order each time, on every platform)\n"
         "  --nocapture          show what tests write to standard output and error as they\n"
         "                       write it, instead of only for failed tests\n"
         "\n"
         "Reporting:\n"
         "  --list               list the selected tests and run nothing: one name per line,\n"
         "                       or with --format json a JSON array of objects with name,\n"
         "                       kind, ignored, file, line, column, end_line and end_column\n"
         "  --format pretty|terse|json\n"
         "                       pretty (default): a line per test, then failures and a\n"
         "                       summary; terse: one character per test (. passed, F failed,\n"
         "                       i ignored, I interrupted); json: one JSON object per line for\n"
         "                       each event: suite_started, test_started, test_finished (with\n"
         "                       outcome, message, output and duration in seconds),\n"
         "                       test_notice and suite_finished (with the counts)\n"
         "  --color auto|always|never\n"
         "                       colour the report (auto: when standard output is a terminal\n"
         "                       and NO_COLOR is unset or empty)\n"
         "  --junit PATH         also write the results to PATH as JUnit XML\n"
         "  -h, --help           show this text\n"
         "\n"
         "Options that take a value also accept the form --option=VALUE; after \"--\" every\n"
         "argument is a filter.\n"
         "\n"
         "Interrupting: Ctrl-C or a termination request starts no more tests, ends every\n"
         "process the tests in progress started, lets them clean up, reports them as interrupted\n"
         "and exits with 101. A second Ctrl-C exits at once. A test whose child process has\n"
         "exited while something it started still holds its output open gets a notice after\n"
         "a few seconds, naming that process.\n"
         "\n"
         "Environment (the command line wins over it; empty means unset):\n"
         "  HARNESS_TEST_THREADS  default for --test-threads\n"
         "  HARNESS_SHARD_INDEX, HARNESS_SHARD_COUNT\n"
         "                        the shard to run, as --shard INDEX/COUNT; set both or neither\n"
         "  NO_COLOR              when set and not empty, --color auto means no colour\n"
         "\n"
         "Examples:\n"
         "  " +
         p +
         " --test-threads 1 manifest\n"
         "      run the tests whose name contains \"manifest\", one after another\n"
         "  HARNESS_TEST_THREADS=4 " +
         p +
         " --skip slow --junit results.xml\n"
         "      run all but the tests whose name contains \"slow\", four at a time, and\n"
         "      write a JUnit report\n"
         "  HARNESS_SHARD_INDEX=2 HARNESS_SHARD_COUNT=3 " +
         p +
         "\n"
         "      run the second of three shards, as the second machine of a CI matrix would\n"
         "  " +
         p +
         " --shard 1/3 --junit shard-1.xml\n"
         "      the same with options: the first of three shards, with a JUnit report\n"
         "  " +
         p +
         " --shuffle-seed 12345 --test-threads 1\n"
         "      repeat a shuffled run whose report said \"--shuffle-seed 12345\"\n"
         "  " +
         p +
         " --list --format json\n"
         "      describe every test for an editor or a CTest discovery script\n"
         "  " +
         p +
         " --format json > events.jsonl\n"
         "      record one JSON event per line for a tool to follow\n"
         "  " +
         p +
         " --format terse --exact some_test\n"
         "      run exactly the test named some_test and print one character for it\n";
}

}  // namespace harness
