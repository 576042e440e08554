#pragma once
// The harness's own command line.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

enum class ColorChoice { automatic, always, never };
/// How results come out: the report people read, one character per test, or one JSON object
/// per event and line. With --list: names (pretty, terse) or a JSON array.
enum class Format { pretty, terse, json };
/// Which ignored tests run: none (they are reported as ignored), only they, or all tests.
enum class IgnoredMode { skip, only, include };

struct Options {
  std::vector<std::string> filters;  ///< a test runs if its name matches any; none: all run
  std::vector<std::string> skips;    ///< a test whose name matches any does not run
  bool exact = false;                ///< filters and skips match whole names
  bool list = false;
  Format format = Format::pretty;
  IgnoredMode ignored = IgnoredMode::skip;
  bool capture = true;
  unsigned threads = 0;  ///< 0: one per processor
  ColorChoice color = ColorChoice::automatic;
  std::string junit_path;    ///< UTF-8; empty: no JUnit report
  unsigned shard_index = 1;  ///< 1-based, at most shard_count
  unsigned shard_count = 1;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;  ///< given seed; none: the runner picks one
  bool help = false;
};

/// A malformed command line or thread-count variable; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads an environment variable: its value, or nullptr when it is unset (std::getenv).
using EnvironmentLookup = const char* (*)(const char* name);

/// Parses the arguments after the program name. Settings come from the environment first
/// (HARNESS_TEST_THREADS, HARNESS_SHARD_INDEX with HARNESS_SHARD_COUNT; an empty value counts
/// as unset), and the command line wins over them. Throws UsageError.
Options parse_options(std::span<const std::string> args, EnvironmentLookup environment);

/// The --help text; `program` is the executable's name, used in the examples.
std::string usage(std::string_view program);

}  // namespace harness
