// The messenger's standard streams when a host closes them or their file fills up.

#include <algorithm>
#include <cctype>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::Sandbox;

#ifndef _WIN32
namespace {

// A listener "x" that has run once, and one message waiting for it.
Sandbox with_waiting_message() {
  Sandbox sandbox;
  harness::require_eq(
      sandbox.run({"poll", "x", "listen", "--once", "--pulse-interval", "0.1"}).code, 0, "x");
  harness::require_eq(sandbox.run({"send", "x", "hello"}).code, 0, "send");
  return sandbox;
}

bool holds_only_a_pid(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

HARNESS_TEST(a_closed_standard_stream_is_never_taken_by_a_file) {
  struct Case {
    const char* name;
    const char* script;
    int code;
    const char* says;               // on stderr
    std::size_t still_undelivered;  // as `list` counts afterwards
  };
  const Case cases[] = {
      // Nobody reads a closed output: the message stays for a listener that has a reader.
      {"output closed", R"("$1" poll x listen --once >&-)", 1, "standard output is closed", 1},
      // --setup says on stderr what it set aside, once it holds the lock.
      {"error closed", R"("$1" poll x listen --once --setup --pulse-interval 0.1 2>&-)", 0, "", 0},
      {"input closed", R"("$1" poll x listen --once <&-)", 0, "", 0},
  };
  for (const auto& c : cases) {
    const auto sandbox = with_waiting_message();
    const auto run = vorn_test::run_with_shell(sandbox, c.script);
    const auto context = std::string{c.name} + ": " + run.describe();
    harness::require_eq(run.code, c.code, context);
    require_contains(run.err, c.says, context);
    const auto lock = vorn_test::read_text(sandbox.listener_dir("x") / "lock");
    harness::require(holds_only_a_pid(lock), context + " lock='" + lock + "'");
    const auto list = sandbox.run({"list"});
    harness::require(list.out.ends_with(" " + std::to_string(c.still_undelivered) + "\n"),
                     context + " list: " + list.describe());
  }
}

HARNESS_TEST(output_that_does_not_reach_its_file_fails_the_command) {
  const char* const scripts[] = {
      R"("$1" list >/dev/full)",      R"(VORN_ID=x "$1" whoami >/dev/full)",
      R"("$1" send x hi >/dev/full)", R"("$1" help >/dev/full)",
      R"("$1" --version >/dev/full)", R"("$1" poll x listen --once >/dev/full)",
  };
  for (const auto* script : scripts) {
    const auto sandbox = with_waiting_message();
    const auto run = vorn_test::run_with_shell(sandbox, script);
    const auto context = std::string{script} + ": " + run.describe();
    harness::require_eq(run.code, 1, context);
    require_contains(run.err, "No space left on device", context);
  }
}
#endif
