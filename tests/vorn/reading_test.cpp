// `list` and the listener with records they may read but not write, or cannot read at all.

#include <filesystem>
#include <string>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::Sandbox;

#ifndef _WIN32  // links and other users as POSIX has them
namespace {

std::string send_to_new_listener(const Sandbox& sandbox) {
  harness::require_eq(
      sandbox.run({"poll", "x", "listen", "--once", "--pulse-interval", "0.1"}).code, 0, "x");
  const auto sent = sandbox.run({"send", "x", "once"});
  harness::require_eq(sent.code, 0, sent.describe());
  return sent.out.substr(0, sent.out.size() - 1);
}

}  // namespace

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

HARNESS_TEST(poll_once_or_drain_on_an_inbox_it_may_not_read_is_an_error) {
  // Either ends after one look at the inbox, which must not pass for one that found nothing.
  for (const char* mode : {"--once --pulse-interval 0.3", "--drain"}) {
    Sandbox sandbox;
    send_to_new_listener(sandbox);
    // Another user (root reads anything) on an inbox that only its owner could have read.
    const auto run = vorn_test::run_with_shell(sandbox, R"sh(
chmod -R a+rwX "$HOME"
inbox="$ZEMBRA_HOME/vornery/x/inbox"
chmod 000 "$inbox"
as_other=
if [ "$(id -u)" = 0 ]; then as_other="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
$as_other "$1" poll x listen $2
code=$?
chmod 755 "$inbox"
exit $code
)sh",
                                               {mode});
    const auto context = std::string{mode} + ": " + run.describe();
    harness::require_eq(run.code, 1, context);
    require_contains(run.err, "cannot read the inbox: Permission denied", context);
    harness::require_eq(run.out, std::string{}, context);
  }
}

HARNESS_FIXTURE_TEST(a_heartbeat_that_cannot_be_recorded_is_a_warning_on_standard_error,
                     Sandbox& sandbox) {
  const auto name = send_to_new_listener(sandbox);
  // Another user (root writes anything) in a listener directory that became read-only once the
  // message was delivered: printed, and its record moved out of that directory into delivered/.
  const auto run = vorn_test::run_with_shell(sandbox, R"sh(
chmod -R a+rwX "$HOME"
dir="$ZEMBRA_HOME/vornery/x"
as_other=
if [ "$(id -u)" = 0 ]; then as_other="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
$as_other "$1" poll x listen --pulse-interval 0.1 >"$HOME/out" 2>"$HOME/err" &
until [ -e "$dir/delivered/$2" ]; do sleep 0.01; done
chmod a-w "$dir"
sleep 1
kill -TERM $!
wait $!
code=$?
chmod u+w "$dir"
cat "$HOME/out"
cat "$HOME/err" >&2
exit $code
)sh",
                                             {name});
  harness::require_eq(run.code, 0, run.describe());
  harness::require_eq(run.out, "MESSAGE " + name + " 4\nonce\n", run.describe());
  require_contains(run.err,
                   "vorn: warning: heartbeat not recorded, listening on: ", run.describe());
  require_contains(run.err, "Permission denied", run.describe());
}

HARNESS_FIXTURE_TEST(a_delivery_record_that_cannot_be_read_holds_its_message_back,
                     Sandbox& sandbox) {
  const auto name = send_to_new_listener(sandbox);
  // A marker that cannot be looked at: a link that leads only to itself.
  const auto marker = sandbox.listener_dir("x") / "delivered" / name;
  std::filesystem::create_symlink(marker, marker);
  const auto poll = sandbox.run({"poll", "x", "listen", "--once", "--pulse-interval", "0.3"});
  harness::require_eq(poll.code, 0, poll.describe());
  harness::require_eq(vorn_test::parse_poll_output(poll.out).messages.size(), std::size_t{0},
                      "not delivered again: " + poll.describe());
  require_contains(poll.err, "cannot tell whether it was delivered", poll.describe());
  const auto list = sandbox.run({"list"});
  harness::require_eq(list.code, 1, list.describe());
  require_contains(list.err, "cannot read listener x", list.describe());
}

// What list cannot see it says, and exits 1: "No vorns." only where there really is none. Run
// as another user where the test is root, whom no permission binds.
HARNESS_TEST(list_says_what_it_could_not_read_instead_of_no_vorns) {
  struct Case {
    const char* what;
    const char* change;  // shell lines, after a listener x ran once
    int code;
    const char* says;
  };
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
    Sandbox sandbox;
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
    require_contains(run.out, "exit=" + std::to_string(c.code) + "\n", describe);
    require_contains(run.err, c.says, describe);
    harness::require(run.err.find("No vorns.") == std::string::npos, describe);
    harness::require(run.err.size() < 8192, describe);
  }
}
#endif
