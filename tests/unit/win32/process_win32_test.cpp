// Child processes on Windows: what the child sees of its command line and environment.

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "quote_cases.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The child built next to this test (helpers/argv_echo.cpp).
platform::ProcessSpec echo_spec(std::vector<std::string> args, Env env = {}) {
  // The path is built from the running test's own directory, so the working directory does not
  // matter, but argv_echo.exe must lie beside the test. The args leave out the program name.
  return {platform::current_executable().parent_path() / "argv_echo.exe", std::move(args),
          std::move(env)};
}

// Runs the child and gives back its JSON report. Callers must not set ECHO_QUIET or a non-zero
// ECHO_EXIT: the first leaves nothing to parse, the second fails the exit code check.
nlohmann::json run_echo(std::vector<std::string> args, Env env = {}) {
  const platform::ProcessResult result = harness::step("failed to run argv_echo", [&] {
    return platform::run_captured_whole(echo_spec(std::move(args), std::move(env)));
  });
  // Checked before parsing, so a child that failed is reported with its standard error and not as
  // a JSON error.
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0), result.stderr_bytes);
  return nlohmann::json::parse(result.stdout_bytes);
}

// UTF-8 sets the top bit in every byte of a non-ASCII character, so testing single bytes is
// enough. The mask works whether char is signed or not.
bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

}  // namespace

HARNESS_TABLE_TEST(arguments_reach_the_child_as_given, kQuoteCases, const QuoteCase& c) {
  // The case's own program name is dropped, because the child really runs under the path from
  // echo_spec. Each case therefore needs at least one entry in argv.
  std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
  const nlohmann::json report = run_echo(args);
  nlohmann::json expected = args;
  // Both of the child's lists begin with the program, so its path goes in front of the arguments;
  // with no arguments the expected array holds just that path.
  expected.insert(expected.begin(), platform::path_to_utf8(echo_spec({}).program));
  harness::require_eq(report["split"].dump(), expected.dump(), "the child's own split");
  // The C runtime's own split follows the same rules; its argv is in the ANSI code page.
  if (std::all_of(args.begin(), args.end(), is_ascii)) {
    harness::require_eq(report["main"].dump(), expected.dump(), "the C runtime's argv");
  }
}

// The child looks each variable up by the spelling in ECHO_ENV and uses that spelling as the JSON
// key. "Echo_Probe" matches neither setting letter for letter, so finding "last" shows both that
// case is ignored and that the later of two settings wins.
HARNESS_TEST(environment_settings_replace_inherited_names_without_case) {
  // PATH and SystemRoot are always inherited; Windows spells PATH as "Path" or "PATH".
  const nlohmann::json report = run_echo({}, {{"path", "C:\\only"},
                                              {"echo_probe", "first"},
                                              {"ECHO_PROBE", "last"},
                                              {"ECHO_ENV", "PATH,SystemRoot,Echo_Probe"}});
  // The comparison is on JSON text, where the single backslash of the value is written as two.
  harness::require_eq(report["env"]["PATH"].dump(), R"("C:\\only")", "the overridden PATH");
  harness::require_eq(report["env"]["Echo_Probe"].dump(), R"("last")", "the later setting");
  // The test never sets SystemRoot, so a string here, and not null, shows that the inherited
  // variables are still there beside the overrides.
  HARNESS_REQUIRE(report["env"]["SystemRoot"].is_string());
}

HARNESS_TEST(exit_code_keeps_all_32_bits) {
  // An access violation's status, as a crashed child leaves it.
  const auto result = harness::step("failed to run argv_echo", [] {
    // Uses run_captured directly because run_echo accepts no exit code but 0.
    return platform::run_captured(echo_spec({}, {{"ECHO_EXIT", "3221225477"}}));
  });
  // The same 32 bits read as signed: 3221225477 - 4294967296 = -1073741819.
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(-1073741819));
}

// The child ends its report with a plain line feed. In text mode the C runtime writes that as CR
// LF; with ECHO_BINARY set it must arrive as it was written.
HARNESS_TEST(binary_standard_streams_write_line_breaks_unchanged) {
  for (const bool binary : {false, true}) {
    Env env;
    if (binary) env.emplace_back("ECHO_BINARY", "1");
    const auto result = harness::step("failed to run argv_echo", [&] {
      return platform::run_captured_whole(echo_spec({}, std::move(env)));
    });
    // One check serves both rounds: the CR LF ending must be there when binary is false and absent
    // when it is true.
    harness::require_eq(result.stdout_bytes.ends_with("}\r\n"), !binary, result.stdout_bytes);
  }
}

// 7 differs from the 0 the child returns without ECHO_EXIT, so the setting and the code must both
// get through. ECHO_QUIET keeps the JSON report from being printed.
HARNESS_TEST(run_inherited_returns_the_exit_code) {
  const int code = harness::step("failed to run argv_echo", [] {
    return platform::run_inherited(echo_spec({}, {{"ECHO_EXIT", "7"}, {"ECHO_QUIET", "1"}}));
  });
  harness::require_eq(code, 7);
}

// The same missing path goes through all three ways of starting a program. The two run functions
// must throw, with the step and path leading the message.
HARNESS_TEST(missing_program_reports_step_and_system_message) {
  const platform::TempDir dir;
  const platform::ProcessSpec spec{dir.path() / "missing.exe", {}, {}};
  const std::string step = "spawn " + platform::path_to_utf8(spec.program) + ": ";
  for (const bool captured : {true, false}) {
    harness::require_throws<std::system_error>(
        [&] {
          if (captured) {
            platform::run_captured(spec);
          } else {
            platform::run_inherited(spec);
          }
        },
        [&](const std::system_error& error) {
          const std::string_view what = error.what();
          // The size check demands some text after the prefix, so a message that stops at the
          // colon fails.
          return what.starts_with(step) && what.size() > step.size() &&
                 error.code().value() == 2;  // ERROR_FILE_NOT_FOUND
        },
        captured ? "captured" : "inherited");
  }
  // hand_over gives its error back as a return value, so there is no exception to check here.
  harness::require_eq(platform::hand_over(spec).value(), 2, "ERROR_FILE_NOT_FOUND");
}
