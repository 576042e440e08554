// `poll` as a user runs it: each message delivered once and in order, `--setup` and the
// retention, `--drain`, who sent a message and when, and the records it leaves or cannot read.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/command_runs.hpp"
#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "sandbox.hpp"

using namespace std::chrono_literals;
using vorn_test::create_listener;
using vorn_test::ok;
using vorn_test::poll_once;
using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;
using vorn_test::send_to_new_listener;

namespace {

// Microseconds since the epoch, as message names count them.
long long now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HARNESS_FIXTURE_TEST(messages_are_delivered_once_in_order_and_never_deleted, Sandbox& sandbox) {
  create_listener(sandbox, "bob");
  const std::vector<std::string> texts = {"first", "two\nlines\n", "", "MESSAGE x 3\nfake"};
  std::vector<std::string> names;
  for (const auto& text : texts) names.push_back(send(sandbox, "bob", text));
  const auto first = poll_once(sandbox, "bob");
  harness::require_eq(first.messages.size(), texts.size(), "first poll");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    harness::require_eq(first.messages[i].name, names[i], "name order");
    harness::require_eq(first.messages[i].body, texts[i], "body");
  }
  // A later poll repeats nothing and ends at its pulse.
  const auto second = poll_once(sandbox, "bob");
  harness::require_eq(second.messages.size(), std::size_t{0}, "second poll");
  const auto third_name = send(sandbox, "bob", "third");
  const auto third = poll_once(sandbox, "bob");
  harness::require_eq(third.messages.size(), std::size_t{1}, "third poll");
  harness::require_eq(third.messages[0].name, third_name);
  // Every message is still in the inbox, written whole.
  const auto inbox = sandbox.listener_dir("bob") / "inbox";
  harness::require_eq(vorn_test::file_names(inbox).size(), texts.size() + 1, "inbox");
  harness::require_eq(vorn_test::read_text(inbox / names[1]), texts[1]);
}

HARNESS_FIXTURE_TEST(setup_archives_earlier_messages_and_deletes_nothing, Sandbox& sandbox) {
  create_listener(sandbox, "carol");
  const auto dir = sandbox.listener_dir("carol");
  const auto old_name = send(sandbox, "carol", "old news");
  // An archived message of the same name is kept beside, not replaced.
  std::filesystem::create_directories(dir / "archive");
  vorn_test::write_text(dir / "archive" / old_name, "older still");
  const auto output = poll_once(sandbox, "carol", {"--setup"});
  harness::require_eq(output.messages.size(), std::size_t{0}, "archived, not delivered");
  harness::require_eq(vorn_test::file_names(dir / "inbox").size(), std::size_t{0}, "inbox");
  const auto archived = vorn_test::file_names(dir / "archive");
  harness::require_eq(archived.size(), std::size_t{2}, "archive");
  std::multiset<std::string> bodies;
  for (const auto& name : archived) bodies.insert(vorn_test::read_text(dir / "archive" / name));
  harness::require_eq(bodies.count("old news") + bodies.count("older still"), std::size_t{2});
  // The listener goes on afresh.
  const auto fresh = send(sandbox, "carol", "new");
  harness::require_eq(poll_once(sandbox, "carol").messages.size(), std::size_t{1}, fresh);
}

// VORN_RETENTION_HOURS counts hours from each delivery's record: a minute on either side of
// the window tells hours from any other unit.
HARNESS_TEST(the_retention_keeps_a_delivery_inside_its_hours_and_archives_one_outside) {
  struct Case {
    const char* what;
    std::chrono::minutes age;
    bool archived;
  };
  const std::vector<Case> cases = {
      {"a minute inside the window", 119min, false},
      {"a minute outside the window", 121min, true},
  };
  Sandbox sandbox;
  create_listener(sandbox, "dora");
  const auto dir = sandbox.listener_dir("dora");
  std::vector<std::string> names;
  for (const auto& c : cases) {
    names.push_back(send(sandbox, "dora", c.what));
    vorn_test::write_text(dir / "delivered" / names.back(), "");
    std::filesystem::last_write_time(dir / "delivered" / names.back(),
                                     std::filesystem::file_time_type::clock::now() - c.age);
  }
  const auto run = sandbox.run({"poll", "dora", "listen", "--once", "--pulse-interval", "0.3"},
                               {{"VORN_RETENTION_HOURS", "2"}});
  harness::require_eq(run.code, 0, run.describe());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    harness::require_eq(std::filesystem::exists(dir / "archive" / names[i]), cases[i].archived,
                        cases[i].what);
    harness::require_eq(std::filesystem::exists(dir / "inbox" / names[i]), !cases[i].archived,
                        cases[i].what);
  }
}

HARNESS_TEST(drain_delivers_what_waits_and_returns_without_waiting_for_a_pulse) {
  Sandbox sandbox;
  // A pulse a day away: a drain that waited for it would not end in time.
  const std::vector<std::string> args{
      "poll", "d", "listen", "--drain", "--psyche", "--pulse-interval", "86400"};
  auto empty = vorn_test::ConcurrentRun(sandbox, args).finish("drain of an empty inbox");
  harness::require_eq(empty.code, 0, empty.describe());
  harness::require_eq(empty.out, std::string{}, empty.describe());
  for (const char* text : {"a", "b", "c"}) send(sandbox, "d", text);
  const auto full = vorn_test::ConcurrentRun(sandbox, args).finish("drain of three messages");
  harness::require_eq(full.code, 0, full.describe());
  const auto output = vorn_test::parse_poll_output(full.out);
  harness::require_eq(output.messages.size(), std::size_t{3}, full.describe());
  harness::require_eq(output.pulses, 0, "no pulse");
  harness::require_eq(drain(sandbox, "d").messages.size(), std::size_t{0}, "delivered once");
}

HARNESS_TEST(a_message_names_its_sender_and_time_and_frames_stay_as_they_were) {
  Sandbox sandbox;
  ok(sandbox, {"poll", "inbox", "listen", "--drain"});
  const auto before = now_micros();
  const auto from_alice = send(sandbox, "inbox", "hello", "alice");
  const auto after = now_micros();
  require_contains(from_alice, "+alice+", "sender in the name");
  const auto sent = std::stoll(from_alice.substr(0, 17));
  harness::require(sent >= before && sent <= after, "time in the name: " + from_alice);
  const auto anonymous = send(sandbox, "inbox", "no sender");
  require_lacks(anonymous, "+", "no sender in the name");
  // An id that is no valid one is no sender: said, and left out.
  const auto bad = sandbox.run({"send", "inbox", "bad id"}, {{"VORN_ID", "../bob"}});
  harness::require_eq(bad.code, 0, bad.describe());
  require_contains(bad.err, "VORN_ID '../bob' is not a valid vorn id", bad.describe());
  require_lacks(bad.out, "+", bad.describe());
  const auto run = ok(sandbox, {"poll", "inbox", "listen", "--drain"});
  harness::require(run.out.starts_with("MESSAGE " + from_alice + " 5\nhello\nMESSAGE " + anonymous +
                                       " 9\nno sender\n"),
                   run.describe());
}

#ifndef _WIN32  // links, other users and a shell as POSIX has them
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

HARNESS_TEST(an_idle_listener_makes_its_record_ahead_once_and_leaves_it) {
  Sandbox sandbox;
  // The file that served a second's records is replaced once that second is over; after that,
  // waiting for the next message makes no file again and again (each a search of the disk for a
  // free inode).
  const auto run = vorn_test::run_with_shell(sandbox, R"sh(
dir="$ZEMBRA_HOME/vornery/idle"
"$1" poll idle listen --pulse-interval 60 >"$HOME/out" 2>"$HOME/err" &
until [ -e "$dir/ready" ]; do sleep 0.01; done
name=$("$1" send idle one)
until [ -e "$dir/delivered/$name" ]; do sleep 0.01; done
sleep 1.5
before=$(stat -c '%i %y' "$dir"/.next-record*)
sleep 1
after=$(stat -c '%i %y' "$dir"/.next-record*)
kill -TERM $!
wait $!
[ -e "$dir/delivered/$name" ] || echo "the record went"
if [ "$before" = "$after" ]; then echo same; else echo "made again: $before / $after"; fi
)sh");
  harness::require_eq(run.code, 0, run.describe());
  harness::require_eq(run.out, std::string{"same\n"}, run.describe());
}
#endif
