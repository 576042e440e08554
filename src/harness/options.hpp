#pragma once
// The harness's own command line.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

enum class ColorChoice { automatic, always, never };
enum class ListFormat { text, json };
/// Which ignored tests run: none (they are reported as ignored), only they, or all tests.
enum class IgnoredMode { skip, only, include };

struct Options {
  std::vector<std::string> filters;  ///< a test runs if its name matches any; none: all run
  std::vector<std::string> skips;    ///< a test whose name matches any does not run
  bool exact = false;                ///< filters and skips match whole names
  bool list = false;
  ListFormat format = ListFormat::text;
  IgnoredMode ignored = IgnoredMode::skip;
  bool capture = true;
  unsigned threads = 0;  ///< 0: one per processor
  ColorChoice color = ColorChoice::automatic;
  std::string junit_path;  ///< UTF-8; empty: no JUnit report
  bool help = false;
};

/// A malformed command line or thread-count variable; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Parses the arguments after the program name. `threads_variable` is the value of
/// HARNESS_TEST_THREADS, or nullptr when it is unset; --test-threads wins over it. Throws
/// UsageError.
Options parse_options(std::span<const std::string> args, const char* threads_variable);

/// The --help text; `program` is the executable's name, used in the examples.
std::string usage(std::string_view program);

}  // namespace harness
