// The command line as a user types it: usage errors and bad ids, help and version for every
// command, options anywhere and "--", `whoami`, bad settings and the completion script.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_runs.hpp"
#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "platform/self.hpp"
#include "sandbox.hpp"

using vorn_test::create_listener;
using vorn_test::drain;
using vorn_test::is_present;
using vorn_test::json_lines;
using vorn_test::listen_args;
using vorn_test::ok;
using vorn_test::require_contains;
using vorn_test::Sandbox;

namespace {

#ifdef _WIN32
// The home variable that an error is expected to name on this platform. The "relative home" row
// below sets both HOME and USERPROFILE, so one row serves every platform and only the expected
// name differs.
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

}  // namespace

// Each row must exit with 64, say on stderr what is wrong and point to --help there. One sandbox
// serves all rows, so the single check after the loop proves that none of them created the plugin
// home.
HARNESS_TEST(usage_errors_exit_64_and_name_the_problem) {
  struct Case {
    std::vector<std::string> args;
    // Looked for as a part of stderr, not compared whole, so a row may give just the fragment that
    // matters, such as "got '0'".
    const char* named;
  };
  const Case cases[] = {
      {{}, "missing command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"list", "extra"}, "unexpected argument 'extra'"},
      {{"whoami", "x"}, "unexpected argument 'x'"},
      {{"--help", "x"}, "unexpected argument 'x'"},
      {{"send"}, "missing <id>"},
      {{"send", "a"}, "missing <text>"},
      {{"send", "a", "b", "c"}, "too many arguments"},
      {{"poll"}, "missing <id>"},
      {{"poll", "a"}, "missing the mode"},
      {{"poll", "a", "talk"}, "unknown mode 'talk'"},
      {{"poll", "a", "listen", "--twice"}, "unknown option '--twice'"},
      {{"poll", "a", "listen", "--pulse-interval"}, "--pulse-interval needs a value"},
      {{"poll", "a", "listen", "--pulse-interval", "0"}, "got '0'"},
      {{"poll", "a", "listen", "--pulse-interval", "-1"}, "got '-1'"},
      {{"poll", "a", "listen", "--pulse-interval", "2s"}, "got '2s'"},
      {{"poll", "a", "listen", "--pulse-interval=nan"}, "got 'nan'"},
      {{"poll", "a", "listen", "extra"}, "poll: unexpected argument 'extra'"},
      {{"send", "bob", "-hello"}, "put -- before a text that starts with '-'"},
      {{"whoami", "--verbose"}, "whoami: unknown option '--verbose'"},
      {{"list", "--format", "xml"}, "list: --format takes text or json, got 'xml'"},
      {{"list", "--format"}, "list: --format needs a value"},
      {{"live", "extra"}, "live: unexpected argument 'extra'"},
      {{"read"}, "read: missing <id>"},
      {{"read", "a", "b"}, "read: unexpected argument 'b'"},
      {{"read", "a", "--limit", "0"}, "read: --limit needs a positive whole number, got '0'"},
      {{"read", "a", "--limit", "-1"}, "got '-1'"},
      {{"help", "frobnicate"}, "help: unexpected argument 'frobnicate', which is no command"},
      {{"help", "send", "list"}, "help: unexpected argument 'list'"},
      {{"help", "--man"}, "help: unexpected argument '--man'"},
      {{"--man", "x"}, "--man: unexpected argument 'x'"},
      {{"--completion"}, "--completion: name the shell: bash"},
      {{"--completion", "zsh"}, "--completion: name the shell: bash"},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    const auto run = sandbox.run(c.args);
    harness::require_eq(run.code, 64, run.describe());
    require_contains(run.err, c.named, run.describe());
    require_contains(run.err, "--help", run.describe());
  }
  HARNESS_REQUIRE(!std::filesystem::exists(sandbox.plugin_home()));
}

// A bad id exits with 1, not 64: the command line has the right shape and only the value is
// refused. Both poll and send are tried, since either one takes an id from the user.
HARNESS_TEST(bad_ids_are_rejected_before_anything_is_created) {
  const std::string kIds[] = {
      "..", ".", ".hidden", "a/b", "a\\b", "", std::string(65, 'a'), "sp ace", "uni\xC3\xA9",
      // Paths that would lead out of the plugin home.
      "../escape", "../../../outside/evil", "./x", "x/../y", "/abs", "a\nb",
      // Devices on Windows, in any case and with any extension, and a name Windows shortens.
      "CON", "nul", "Aux", "prn", "COM1", "com9", "LPT1", "lpt9", "nul.txt", "CON.tar.gz",
      "alice."};
  for (const auto& id : kIds) {
    // A fresh sandbox for each id keeps the check after the inner loop tied to that id. Its two
    // commands share the sandbox, so neither may leave a plugin home behind.
    Sandbox sandbox;
    for (const auto& args : {std::vector<std::string>{"poll", id, "listen", "--once"},
                             std::vector<std::string>{"send", id, "hi"}}) {
      const auto run = sandbox.run(args);
      harness::require_eq(run.code, 1, "id '" + id + "': " + run.describe());
      require_contains(run.err, "invalid vorn id", run.describe());
    }
    HARNESS_REQUIRE(!std::filesystem::exists(sandbox.plugin_home()));
  }
  // The longest id and every allowed character are accepted.
  Sandbox sandbox;
  // This is the upper edge of the length rule: 64 characters pass here, while the 65 in the list
  // above are refused.
  create_listener(sandbox, std::string(64, 'z'));
  create_listener(sandbox, "Az09._-");
  // Only the device names themselves are reserved.
  for (const char* id : {"CONSOLE", "com10", "COM0", "lpt", "nully", "x.nul", "a.b"}) {
    create_listener(sandbox, id);
  }
}

// All three spellings must give the same opening line at the very start of stdout, so nothing may
// be printed ahead of it. The flag is passed as the context, which tells a failure of one spelling
// from the others.
HARNESS_FIXTURE_TEST(help_and_version_go_to_stdout, Sandbox& sandbox) {
  for (const char* flag : {"--help", "-h", "help"}) {
    const auto run = sandbox.run({flag});
    harness::require_eq(run.code, 0, run.describe());
    HARNESS_REQUIRE(run.out.starts_with("Carrier vorn messaging\n"));
    for (const char* word : {"poll", "send", "list", "whoami", "--pulse-interval", "--setup",
                             "VORN_UNDER_WRAPPER", "ZEMBRA_HOME", "64"}) {
      require_contains(run.out, word, flag);
    }
  }
  const auto version = sandbox.run({"--version"});
  harness::require_eq(version.code, 0, version.describe());
  HARNESS_REQUIRE(version.out.starts_with("vorn "));
}

// The second argument of run holds environment variables for that run alone. Without a usable id
// the command exits with 1 and names the variable on stderr, so the user learns what to set.
HARNESS_FIXTURE_TEST(whoami_prints_vorn_id_or_fails_clearly, Sandbox& sandbox) {
  const auto named = sandbox.run({"whoami"}, {{"VORN_ID", "alice"}});
  harness::require_eq(named.code, 0, named.describe());
  harness::require_eq(named.out, std::string{"alice\n"});
  const auto unnamed = sandbox.run({"whoami"}, {{"VORN_ID", ""}});
  harness::require_eq(unnamed.code, 1, unnamed.describe());
  require_contains(unnamed.err, "VORN_ID", unnamed.describe());
}

// A request for help wins over whatever else is wrong with the line: "send bob -h" lacks its text,
// yet exits with 0 and prints the usage of send. The usage must open stdout, and stderr must stay
// empty.
HARNESS_TEST(every_command_shows_its_own_help_wherever_help_is_asked_for) {
  struct Case {
    std::vector<std::string> args;
    const char* usage;
    // Options that must appear somewhere in the output. They are a sample for each command, not
    // its full list.
    std::vector<const char*> options;
  };
  const Case cases[] = {
      {{"help", "send"}, "send <id> <text>", {"--help"}},
      {{"send", "--help"}, "send <id> <text>", {"--help"}},
      {{"send", "--help", "hello"}, "send <id> <text>", {"--help"}},
      {{"send", "bob", "-h"}, "send <id> <text>", {"--help"}},
      {{"poll", "--help"}, "poll <id> listen [options]", {"--once", "--drain", "--setup"}},
      {{"poll", "x", "listen", "--once", "--help"}, "poll <id> listen", {"--pulse-interval"}},
      {{"help", "poll"}, "poll <id> listen", {"--psyche"}},
      {{"list", "--help"}, "list [options]", {"--format"}},
      {{"live", "-h"}, "live [options]", {"--format"}},
      {{"read", "--help"}, "read <id> [options]", {"--limit", "--format"}},
      {{"whoami", "--help"}, "whoami", {"--help"}},
      {{"help", "help"}, "help [<command>]", {"--help"}},
      {{"help", "--version"}, "--version", {"--help"}},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    const auto run = sandbox.run(c.args);
    const auto context = vorn_test::listed(c.args) + ": " + run.describe();
    harness::require_eq(run.code, 0, context);
    // Only the beginning is compared, so the shorter "poll <id> listen" also matches a usage line
    // that goes on with "[options]".
    harness::require(run.out.starts_with(std::string{"Usage: vorn "} + c.usage), context);
    for (const char* option : c.options) require_contains(run.out, option, context);
    harness::require_eq(run.err, std::string{}, context);
  }
  // Asking for help starts no listener and sends nothing.
  HARNESS_REQUIRE(!std::filesystem::exists(sandbox.plugin_home()));
  // After "--", "--help" is a text like any other.
  ok(sandbox, {"poll", "x", "listen", "--drain"});
  // No using-declaration names send; the call finds it through the namespace of its Sandbox
  // argument.
  send(sandbox, "x", "--help");
  const auto output = drain(sandbox, "x");
  // The count comes first because the next line reads the first message without a check of its
  // own.
  harness::require_eq(output.messages.size(), std::size_t{1}, "one message");
  harness::require_eq(output.messages[0].body, std::string{"--help"});
}

HARNESS_TEST(options_stand_anywhere_after_the_command_and_double_dash_ends_them) {
  Sandbox sandbox;
  // The option stands between the command and the id here, so --drain must not be taken for the
  // id.
  ok(sandbox, {"poll", "--drain", "bob", "listen"});
  ok(sandbox, {"send", "bob", "--", "--not-an-option"});
  // With "--" ahead of both arguments, bob is still read as the id and -x as the text. Without it,
  // a text that starts with '-' is a usage error, as "send bob -hello" shows in the first test.
  ok(sandbox, {"send", "--", "bob", "-x"});
  const auto output = vorn_test::parse_poll_output(
      ok(sandbox, {"poll", "--once", "--pulse-interval", "0.1", "bob", "listen"}).out);
  harness::require_eq(output.messages.size(), std::size_t{2}, "both messages");
  harness::require_eq(output.messages[0].body, std::string{"--not-an-option"});
  harness::require_eq(output.messages[1].body, std::string{"-x"});
  // Two messages have gone to bob by now, so a single JSON line shows that --limit 1 took effect.
  // The options stand on both sides of the id; which message comes back is not checked.
  const auto newest = ok(sandbox, {"read", "--limit", "1", "bob", "--format", "json"});
  harness::require_eq(json_lines(newest.out).size(), std::size_t{1}, newest.describe());
}

// A bad setting exits with 1, and stderr must hold both the variable's name and the reason. The
// retention limit of 876000 hours is 100 years of 365 days (100 * 365 * 24), so 2000000 is
// refused, and so is 18446744073709551615, the largest 64-bit unsigned number.
HARNESS_TEST(bad_settings_name_the_variable_and_create_nothing) {
  struct Case {
    const char* name;
    vorn_test::EnvList env;
    const char* named;
    const char* says;
    // False only means that `list` is not run for the row; nothing is then claimed about how it
    // treats the setting.
    bool listing_too;  // `list` reads the setting as well as `poll`
  };
  const Case cases[] = {
      {"relative plugin home",
       {{"ZEMBRA_HOME", "vorn-relative-home/.zembra"}},
       "ZEMBRA_HOME",
       "absolute",
       true},
      {"tilde plugin home", {{"ZEMBRA_HOME", "~/.zembra"}}, "ZEMBRA_HOME", "absolute", true},
      {"relative home",
       {{"ZEMBRA_HOME", ""}, {"HOME", "vorn-relative-home"}, {"USERPROFILE", "vorn-relative-home"}},
       kHomeVariable,
       "absolute",
       true},
      {"fractional retention",
       {{"VORN_RETENTION_HOURS", "1.5"}},
       "VORN_RETENTION_HOURS",
       "whole",
       false},
      {"negative retention",
       {{"VORN_RETENTION_HOURS", "-3"}},
       "VORN_RETENTION_HOURS",
       "whole",
       false},
      {"wordy retention",
       {{"VORN_RETENTION_HOURS", "2 days"}},
       "VORN_RETENTION_HOURS",
       "whole",
       false},
      // Past the clock's range, a long retention would come out as none at all.
      {"retention of centuries",
       {{"VORN_RETENTION_HOURS", "2000000"}},
       "VORN_RETENTION_HOURS",
       "up to 876000",
       false},
      {"retention of the largest number",
       {{"VORN_RETENTION_HOURS", "18446744073709551615"}},
       "VORN_RETENTION_HOURS",
       "up to 876000",
       false},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    // With --once and a short pulse, a setting that was accepted by mistake ends in a failed check
    // soon, rather than in a listener that runs on.
    std::vector<std::vector<std::string>> commands = {
        listen_args("x", {"--once", "--pulse-interval", "0.1"})};
    if (c.listing_too) commands.push_back({"list"});
    for (const auto& args : commands) {
      const auto run = sandbox.run(args, c.env);
      const auto context = std::string{c.name} + ": " + run.describe();
      harness::require_eq(run.code, 1, context);
      require_contains(run.err, c.named, context);
      require_contains(run.err, c.says, context);
    }
    // Both names are relative, so they are looked up from the test's own working directory. They
    // catch a relative home that was used as it stands, and a "~" taken as a plain directory name.
    HARNESS_REQUIRE(!is_present("vorn-relative-home"));
    HARNESS_REQUIRE(!is_present("~"));
    HARNESS_REQUIRE(!std::filesystem::exists(sandbox.listener_dir("x")));
  }
}

#ifndef _WIN32  // the completion is for bash
// Loads the script that --completion prints into a real bash, fills in the variables bash would
// set on a Tab press, calls _vorn and compares what it offers. The two listeners are made first
// because their ids are among the expected words.
HARNESS_TEST(bash_completes_commands_options_values_and_listener_ids) {
  Sandbox sandbox;
  ok(sandbox, {"poll", "alice", "listen", "--drain"});
  ok(sandbox, {"poll", "bob", "listen", "--drain"});
  struct Case {
    std::vector<std::string> words;  // the last is the word being completed
    const char* offered;
  };
  // The value of an option must not count as an argument: after "--pulse-interval 2 alice" the
  // next word is the mode, so "listen" is offered. After "--" no options are offered, and "--m"
  // yields nothing although --man exists.
  const Case cases[] = {
      {{"l"}, "list live"},
      {{"poll", ""}, "alice bob"},
      {{"poll", "alice", ""}, "listen"},
      {{"poll", "alice", "listen", "--p"}, "--psyche --pulse-interval"},
      {{"poll", "--pulse-interval", "2", "alice", ""}, "listen"},
      {{"list", "--format", ""}, "text json"},
      {{"read", "--limit", "3", "b"}, "bob"},
      {{"send", "alice", "--", "-"}, ""},
      {{"help", "wh"}, "whoami"},
      {{"--m"}, ""},
  };
  // The first argument is the program; shift drops it and leaves the words. COMP_WORDS starts with
  // vorn, so $# is the index of the last word: poll, alice and an empty word give $# = 3 and four
  // entries, 0 to 3. The replies are joined by spaces and printed without a line feed, which lets
  // the test compare them exactly.
  vorn_test::write_text(sandbox.home() / "complete.sh", R"sh(
"$1" --completion bash > "$HOME/completion.bash" && . "$HOME/completion.bash" || exit 1
shift
COMP_WORDS=(vorn "$@")
COMP_CWORD=$#
_vorn
printf '%s' "${COMPREPLY[*]}"
)sh");
  for (const auto& c : cases) {
    // The script relies on bash arrays, so the shell that run_with_shell starts is replaced by
    // bash, with the program and the words handed on unchanged.
    const auto run =
        vorn_test::run_with_shell(sandbox, R"(exec bash "$HOME/complete.sh" "$@")", c.words);
    const auto context = vorn_test::listed(c.words) + ": " + run.describe();
    harness::require_eq(run.code, 0, context);
    // Compared whole, so an extra candidate or a different order fails as much as a missing one.
    harness::require_eq(run.out, std::string{c.offered}, context);
  }
}
#endif
