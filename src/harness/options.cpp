#include "options.hpp"

#include <charconv>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace harness {
namespace {

constexpr unsigned kMaxThreads = 4096;

unsigned parse_thread_count(std::string_view text, std::string_view source) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 ||
      value > kMaxThreads) {
    throw UsageError(std::string(source) + " must be a whole number from 1 to " +
                     std::to_string(kMaxThreads) + ", got '" + std::string(text) + "'");
  }
  return value;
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
constexpr std::pair<std::string_view, ListFormat> kFormatChoices[] = {
    {"text", ListFormat::text},
    {"json", ListFormat::json},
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

Options parse_options(std::span<const std::string> args, const char* threads_variable) {
  Options options;
  if (threads_variable != nullptr && *threads_variable != '\0') {
    options.threads = parse_thread_count(threads_variable, "HARNESS_TEST_THREADS");
  }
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
        {"--exact", &options.exact},
        {"--list", &options.list},
        {"--help", &options.help},
        {"-h", &options.help},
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
    } else if (arg == "--junit") {
      options.junit_path = reader.value_of(arg);
      if (options.junit_path.empty()) throw UsageError("option --junit needs a file path");
    } else {
      throw UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.format == ListFormat::json && !options.list) {
    throw UsageError("--format json is only supported together with --list");
  }
  return options;
}

std::string usage(std::string_view program) {
  const std::string p(program);
  return "Usage: " + p +
         " [OPTIONS] [FILTERS...]\n"
         "\n"
         "Runs the tests of this executable on worker threads and reports them. The exit\n"
         "status is 0 when every selected test passed, and 101 when a test failed or the\n"
         "command line is malformed.\n"
         "\n"
         "A test runs if its name contains any of FILTERS (all tests run when none is given).\n"
         "\n"
         "Options:\n"
         "  --exact              filters and --skip patterns match whole names only\n"
         "  --skip PATTERN       do not run tests whose name contains PATTERN (repeatable)\n"
         "  --list               list the selected tests, one name per line, and run nothing\n"
         "  --format text|json   format of --list: names (default) or a JSON array of objects\n"
         "                       with name, kind, ignored, file, line, column, end_line and\n"
         "                       end_column\n"
         "  --ignored            run only the tests marked as ignored\n"
         "  --include-ignored    run the tests marked as ignored as well\n"
         "  --nocapture          show what tests write to standard output and error as they\n"
         "                       write it, instead of only for failed tests\n"
         "  --test-threads N     run N tests at a time (default: one per processor); 1 runs\n"
         "                       them one after another in registry order\n"
         "  --color auto|always|never\n"
         "                       colour the report (auto: when standard output is a terminal\n"
         "                       and NO_COLOR is unset or empty)\n"
         "  --junit PATH         also write the results to PATH as JUnit XML\n"
         "  -h, --help           show this text\n"
         "\n"
         "Options that take a value also accept the form --option=VALUE; after \"--\" every\n"
         "argument is a filter.\n"
         "\n"
         "Environment:\n"
         "  HARNESS_TEST_THREADS  default for --test-threads (empty: one per processor)\n"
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
         "      write a JUnit report\n";
}

}  // namespace harness
