// `list` and `live` as a user and a script run them: every listener with its state, pid and
// undelivered count, as text or JSON, and what they could not read named rather than passed over.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_runs.hpp"
#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "platform/self.hpp"
#include "sandbox.hpp"

using vorn_test::create_listener;
using vorn_test::json_lines;
using vorn_test::listen_args;
using vorn_test::ok;
using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;
using vorn_test::send_to_new_listener;

HARNESS_FIXTURE_TEST(list_shows_each_listener_with_state_pid_and_undelivered_count,
                     Sandbox& sandbox) {
  // The listener must have run before the sends. It has exited by then, so both messages stay
  // undelivered and its state is "stopped".
  create_listener(sandbox, "done");
  send(sandbox, "done", "one");
  send(sandbox, "done", "two");
  // The seeded record names the test's own process, which is certainly running; that is the pid
  // the row is checked for below.
  sandbox.seed_live_listener("running");
  std::filesystem::create_directories(sandbox.listener_dir("crashed") / "inbox");
  // A ready file without a record or a running listener: what a crash leaves behind, expected to
  // be listed as "stale".
  vorn_test::write_text(sandbox.listener_dir("crashed") / "ready", "");
  // Killed while it gave its inbox a fresh directory: a message still waits in the old one.
  std::filesystem::create_directories(sandbox.listener_dir("crashed") / ".inbox-compacting");
  // The inbox created above is empty, so the count of 1 expected for this row can come only from
  // this directory.
  vorn_test::write_text(sandbox.listener_dir("crashed") / ".inbox-compacting" / "a.msg", "a");
  // Placed beside the listener directories, so only its leading dot sets it apart from them.
  std::filesystem::create_directories(sandbox.plugin_home() / "vornery" / ".not-a-listener");
  const auto run = sandbox.run({"list"});
  harness::require_eq(run.code, 0, run.describe());
  const auto pid = std::to_string(platform::current_process_id());
  const auto row = [&](std::string_view id) {
    // The newline before the id and the space after it keep an id from matching inside another row
    // or as the start of a longer id. The header is the first line, so even the first row has a
    // newline before it. In "ID\ndone 2\n" the match is at 2 and the next newline at 9, which
    // gives 9 - 2 - 1 = 6 characters: "done 2".
    const auto at = run.out.find("\n" + std::string{id} + " ");
    if (at == std::string::npos) harness::fail("no row for " + std::string{id} + ": " + run.out);
    return run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
  };
  require_contains(row("done"), "stopped", run.out);
  // The space belongs to the check: without it a count of 12 would pass as well.
  HARNESS_REQUIRE(row("done").ends_with(" 2"));
  require_contains(row("running"), "live", run.out);
  require_contains(row("running"), pid, run.out);
  require_contains(row("crashed"), "stale", run.out);
  HARNESS_REQUIRE(row("crashed").ends_with(" 1"));
  vorn_test::require_lacks(run.out, ".not-a-listener", "hidden entries are not listeners");
}

HARNESS_TEST(list_shows_the_listeners_it_can_read_and_names_the_others) {
  Sandbox sandbox;
  // The broken id sorts between the two good ones, so the row for gamma shows that the listing
  // goes on after a failure instead of ending there.
  for (const char* id : {"alpha", "broken", "gamma"}) {
    harness::require_eq(sandbox.run(listen_args(id, {"--once", "--pulse-interval", "0.1"})).code, 0,
                        id);
  }
  // Its inbox is a file where a directory belongs.
  std::filesystem::remove_all(sandbox.listener_dir("broken") / "inbox");
  // The directory has to be removed first, since a file cannot be written over it.
  vorn_test::write_text(sandbox.listener_dir("broken") / "inbox", "");
  const auto run = sandbox.run({"list"});
  // Partial success still counts as failure: the readable rows are printed, but the exit code is 1
  // so that a script notices the gap.
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.out, "\nalpha ", run.describe());
  require_contains(run.out, "\ngamma ", run.describe());
  require_lacks(run.out, "broken", run.describe());
  require_contains(run.err, "broken", run.describe());
}

HARNESS_TEST(list_prints_one_json_object_per_listener_with_every_column) {
  Sandbox sandbox;
  sandbox.seed_live_listener("alive");
  // Draining a new id registers it and returns, which leaves a stopped listener for the two sends.
  ok(sandbox, {"poll", "resting", "listen", "--drain"});
  send(sandbox, "resting", "one");
  send(sandbox, "resting", "two");
  const auto text = ok(sandbox, {"list"});
  // The spacing is compared exactly. STATE starts nine characters in, the seven of "resting" plus
  // two, so a longer id in this test could move it.
  HARNESS_REQUIRE(text.out.starts_with("ID       STATE    PID         UNDELIVERED\n"));
  const auto run = ok(sandbox, {"list", "--format", "json"});
  const auto rows = json_lines(run.out);
  harness::require_eq(rows.size(), std::size_t{2}, run.describe());
  harness::require_eq(rows[0]["format_version"].get<int>(), 1, "version");
  harness::require_eq(rows[0]["id"].get<std::string>(), std::string{"alive"});
  harness::require_eq(rows[0]["state"].get<std::string>(), std::string{"live"});
  // Holds only for a non-negative integer; a pid printed as a string, or as null, would fail.
  HARNESS_REQUIRE(rows[0]["pid"].is_number_unsigned());
  harness::require_eq(rows[1]["id"].get<std::string>(), std::string{"resting"});
  harness::require_eq(rows[1]["state"].get<std::string>(), std::string{"stopped"});
  harness::require_eq(rows[1]["undelivered"].get<int>(), 2, run.describe());
  // A listener folder without a record has no pid.
  std::filesystem::create_directories(sandbox.listener_dir("bare") / "inbox");
  // Uses the joined form `--format=json`, where the call above passes the value as a separate
  // argument, so both spellings are covered.
  const auto bare = json_lines(ok(sandbox, {"list", "--format=json"}).out);
  // Rows are in order of id: "bare" falls between "alive" and "resting", hence index 1.
  harness::require_eq(bare[1]["id"].get<std::string>(), std::string{"bare"});
  HARNESS_REQUIRE(bare[1]["pid"].is_null());
  harness::require_eq(bare[1]["state"].get<std::string>(), std::string{"stale"});
}

HARNESS_TEST(live_prints_the_ids_of_the_listeners_live_now) {
  Sandbox sandbox;
  // Having no live listener is a success with empty output, so a script can loop over the ids
  // without a special case.
  const auto none = ok(sandbox, {"live"});
  harness::require_eq(none.out, std::string{}, none.describe());
  harness::require_eq(ok(sandbox, {"live", "--format", "json"}).out,
                      std::string{R"({"format_version":1,"ids":[]})"} + "\n");
  // Seeded in reverse order, so the expected output shows that the ids are sorted and not merely
  // listed as created.
  sandbox.seed_live_listener("b-live");
  sandbox.seed_live_listener("a-live");
  // This listener has a record but has exited; it must be absent from both formats below.
  ok(sandbox, {"poll", "stopped", "listen", "--drain"});
  harness::require_eq(ok(sandbox, {"live"}).out, std::string{"a-live\nb-live\n"});
  const auto json = nlohmann::json::parse(ok(sandbox, {"live", "--format", "json"}).out);
  harness::require_eq(json["ids"].dump(), std::string{R"(["a-live","b-live"])"}, "ids");
}

#ifndef _WIN32  // links and other users as POSIX has them
// Root ignores permission bits, so under root the script switches to uid 65534, after opening the
// tree for reading. Otherwise it removes write permission from the lock itself. Both branches end
// in `exec`, so the code checked below is that of `list`.
HARNESS_FIXTURE_TEST(list_tests_a_lock_it_may_read_but_not_write, Sandbox& sandbox) {
  send_to_new_listener(sandbox);
  // Another user (root may write anything), or a lock file without write permission.
  const auto run = vorn_test::run_with_shell(sandbox, R"sh(
chmod -R a+rX "$HOME"
if [ "$(id -u)" = 0 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups "$1" list; fi
chmod a-w "$ZEMBRA_HOME/vornery/x/lock"
exec "$1" list
)sh");
  harness::require_eq(run.code, 0, run.describe());
  require_contains(run.out, "\nx ", run.describe());
  harness::require(run.out.ends_with(" 1\n"), "one undelivered: " + run.describe());
}

// What list cannot see it says, and exits 1: "No vorns." only where there really is none. Run
// as another user where the test is root, whom no permission binds.
HARNESS_TEST(list_says_what_it_could_not_read_instead_of_no_vorns) {
  // `change` runs in the same shell as the `list` after it, so a case may alter a variable as well
  // as files. `code` and `says` are the exit code and the error text expected from that `list`.
  struct Case {
    const char* what;
    const char* change;  // shell lines, after a listener x ran once
    int code;
    const char* says;
  };
  // The path case formats 0 to a width of 300, a single name longer than the usual limit of 255
  // bytes. The two oversized files hold 1 MiB each. Only the note on stuck messages expects exit
  // 0: the listener itself can still be read, so the note is reported without failing the command.
  const Case cases[] = {
      {"vornery unreadable", "chmod 000 \"$ZEMBRA_HOME/vornery\"", 1, "Permission denied"},
      {"the plugin home unreadable", "chmod 000 \"$ZEMBRA_HOME\"", 1, "Permission denied"},
      {"vornery a regular file", "rm -rf \"$ZEMBRA_HOME/vornery\" && : >\"$ZEMBRA_HOME/vornery\"",
       1, "Not a directory"},
      {"a plugin home path too long", "ZEMBRA_HOME=\"/$(printf '%0300d' 0)\"", 1,
       "File name too long"},
      {"a lock that is a FIFO",
       "rm \"$ZEMBRA_HOME/vornery/x/lock\" && mkfifo \"$ZEMBRA_HOME/vornery/x/lock\"", 1,
       "cannot read listener x"},
      {"a record far too large", "head -c 1048576 /dev/zero >\"$ZEMBRA_HOME/vornery/x/info.json\"",
       1, "info.json: larger than the limit"},
      {"a note on stuck messages far too large",
       "head -c 1048576 /dev/zero | tr '\\0' x >\"$ZEMBRA_HOME/vornery/x/stuck\"", 0,
       "is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    // A fresh sandbox for each case, since the changes damage the tree for whatever would run
    // next.
    Sandbox sandbox;
    // Access is opened to all before the change, so the other user meets only the obstacle under
    // test. `timeout` ends a `list` that blocks, as opening a FIFO can, and its code 124 then
    // fails the check. The exit code is echoed because the last `chmod` replaces the shell's own
    // status; that `chmod` gives the owner access again, without which a directory of mode 000
    // could not be emptied.
    const auto run = vorn_test::run_with_shell(sandbox, std::string{R"sh(
"$1" poll x listen --once --pulse-interval 0.05 >/dev/null 2>&1
chmod -R a+rwX "$HOME"
as_other=
if [ "$(id -u)" = 0 ]; then as_other="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
)sh"} + c.change + R"sh(
timeout 10 $as_other "$1" list
echo "exit=$?"
chmod -R u+rwX "$HOME" 2>/dev/null
)sh");
    const auto describe = std::string{c.what} + ": " + run.describe().substr(0, 2000);
    // The newline makes the match exact: "exit=1" alone would also be found in "exit=124".
    require_contains(run.out, "exit=" + std::to_string(c.code) + "\n", describe);
    require_contains(run.err, c.says, describe);
    harness::require(run.err.find("No vorns.") == std::string::npos, describe);
    // An oversized file must be reported by its size, not echoed: 1 MiB of content would far
    // exceed this bound.
    harness::require(run.err.size() < 8192, describe);
  }
}
#endif
