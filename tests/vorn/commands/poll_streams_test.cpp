// A listener stopped at any moment, or whose reader or standard error lets it down: it ends on
// a frame boundary or says the frame was cut, loses nothing, and never blocks on a warning.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;

#ifndef _WIN32
using vorn_test::run_with_shell;

// --setup over a long history: a stop as the move into archive/ begins is obeyed at once, and
// what it did not move stays in the inbox, undelivered.
HARNESS_TEST(a_stop_while_setup_sets_a_long_history_aside_ends_it_and_loses_nothing) {
  constexpr int kEarlier = 30'000;
  Sandbox sandbox;
  const auto inbox = sandbox.listener_dir("history") / "inbox";
  std::filesystem::create_directories(inbox);
  for (int i = 0; i < kEarlier; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.msg", i);
    // Not flushed to disk one by one: thirty thousand syncs take half a minute.
    std::ofstream(inbox / name) << "old";
  }
  const auto run = run_with_shell(sandbox, R"sh(
dir="$ZEMBRA_HOME/vornery/history"
"$1" poll history listen --setup --pulse-interval 600 >"$HOME/out" 2>"$HOME/err" &
listener=$!
n=0
until [ -e "$dir/archive/00000.msg" ]; do
  n=$((n + 1)); [ $n -lt 4000 ] || break
  sleep 0.005
done
kill -TERM $listener
wait $listener
echo "exit=$?"
echo "archived=$(ls "$dir/archive" | wc -l)"
echo "waiting=$(ls "$dir/inbox" | wc -l)"
cat "$HOME/out"
)sh");
  require_contains(run.out, "exit=0\n", run.describe());
  require_lacks(run.out, "MESSAGE", run.describe());
  const auto count = [&](const std::string& key) {
    const auto at = run.out.find(key + "=");
    HARNESS_REQUIRE(at != std::string::npos);
    return std::stoi(run.out.substr(at + key.size() + 1));
  };
  const int archived = count("archived");
  harness::require_eq(archived + count("waiting"), kEarlier, run.describe());
  HARNESS_REQUIRE(archived < kEarlier);
}

// A stop that comes while a large frame goes out ends on the frame's boundary while its reader
// takes the rest; one who takes nothing more gets a cut frame, and standard error says so.
HARNESS_TEST(a_stop_in_the_middle_of_a_frame_finishes_it_or_says_it_was_cut) {
  struct Case {
    const char* reader;  // what the reader does once the stop was sent
    bool whole;
  };
  const Case cases[] = {{"cat <&3 >>\"$HOME/out\"", true},
                        {"sleep 2; cat <&3 >>\"$HOME/out\"", false}};
  constexpr std::size_t kSize = 512 * 1024;
  for (const auto& c : cases) {
    Sandbox sandbox;
    const auto dir = sandbox.listener_dir("big");
    std::filesystem::create_directories(dir / "inbox");
    vorn_test::write_text(dir / "inbox" / "0-big.msg", std::string(kSize, 'x'));
    const auto run = run_with_shell(sandbox, std::string{R"sh(
mkfifo "$HOME/pipe"
"$1" poll big listen --pulse-interval 600 >"$HOME/pipe" 2>"$HOME/err" &
listener=$!
exec 3<"$HOME/pipe"
dd bs=16384 count=1 iflag=fullblock <&3 >"$HOME/out" 2>/dev/null
kill -TERM $listener
)sh"} + c.reader + R"sh(
wait $listener
echo "exit=$?"
cat "$HOME/err"
)sh");
    require_contains(run.out, "exit=0\n", std::string{c.reader} + ": " + run.describe());
    const auto out = vorn_test::read_text(sandbox.home() / "out");
    const bool recorded = std::filesystem::exists(dir / "delivered" / "0-big.msg");
    if (c.whole) {
      const auto frames = vorn_test::parse_poll_output(out).messages;
      harness::require_eq(frames.size(), std::size_t{1}, c.reader);
      harness::require_eq(frames[0].body.size(), kSize, c.reader);
      HARNESS_REQUIRE(recorded);
      require_lacks(run.out, "vorn:", run.describe());
    } else {
      HARNESS_REQUIRE(vorn_test::parse_poll_output(out, vorn_test::Ending::may_be_cut).cut);
      HARNESS_REQUIRE(!recorded);
      require_contains(run.out, "stopped in the middle of message 0-big.msg", run.describe());
    }
  }
}

HARNESS_TEST(a_listener_whose_reader_goes_away_says_why_and_what_stays_undelivered) {
  Sandbox sandbox;
  // The reader takes one byte of the first message and goes (closing its end of the pipe
  // before it says so); the second message finds it gone.
  const auto run = run_with_shell(sandbox, R"(
{ timeout 60 "$1" poll reader listen --pulse-interval 600; echo "exit=$?" >&2; } \
  2>"$HOME/listener-err" | { head -c1 >/dev/null; exec 0<&-; : >"$HOME/reader-gone"; } &
until [ -e "$ZEMBRA_HOME/vornery/reader/ready" ]; do sleep 0.01; done
"$1" send reader first >/dev/null
until [ -e "$HOME/reader-gone" ]; do sleep 0.01; done
"$1" send reader second >/dev/null
wait
cat "$HOME/listener-err" >&2
)");
  require_contains(run.err, "exit=1\n", run.describe());
  require_contains(run.err, "standard output failed (Broken pipe)", run.describe());
  require_contains(run.err, "1 message(s) stay undelivered", run.describe());
}

HARNESS_TEST(a_listener_whose_standard_error_nobody_reads_still_stops) {
  struct Case {
    const char* what;
    const char* before;   // shell lines before the listener starts; may set $as_other
    const char* options;  // of poll
    const char* while_;   // shell lines once it holds its lock
    const char* stopped;  // how it ends
  };
  const Case cases[] = {
      {"an odd entry in the inbox", ": >\"$dir/inbox/notes.txt\"", "--pulse-interval 600", "",
       "exit=0\n"},
      {"earlier messages set aside", "printf early >\"$dir/inbox/0-early.msg\"",
       "--pulse-interval 600 --setup", "", "exit=0\n"},
      // The last word, an error, waits for a reader too, until the stop.
      {"its start failing", ": >\"$dir/delivered\"", "--pulse-interval 600", "", "exit=1\n"},
      // Once it watches its inbox (its start is done) and until it no longer does (it saw the
      // lock go and stopped delivering): a stop that came first would end it with success.
      {"its lock removed", "", "--pulse-interval 600",
       "until [ -e \"$dir/ready\" ]; do sleep 0.01; done; "
       "pid=$(sed -n 's/.*\"pid\":\\([0-9]*\\).*/\\1/p' \"$dir/info.json\"); "
       "watching() { ls -l /proc/$pid/fd 2>/dev/null | grep -q inotify; }; "
       "n=0; until watching || [ $n -ge 3000 ]; do n=$((n + 1)); sleep 0.01; done; "
       "rm \"$dir/lock\"; "
       "n=0; while watching && [ $n -lt 3000 ]; do n=$((n + 1)); sleep 0.01; done",
       "exit=1\n"},
      // Another user (root writes anything) in a directory that became read-only.
      {"its heartbeat failing",
       "chmod -R a+rwX \"$HOME\"; if [ \"$(id -u)\" = 0 ]; then as_other=\"setpriv "
       "--reuid=65534 --regid=65534 --clear-groups\"; fi",
       "--pulse-interval 0.1",
       // Once it made what it makes at its start: a read-only directory would otherwise fail
       // the start itself.
       "until [ -e \"$dir/ready\" ] && [ -d \"$dir/delivered\" ]; do sleep 0.01; done; "
       "chmod a-w \"$dir\"",
       "exit=0\n"},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    // Standard error is a full pipe that nobody reads, and the listener has something to say;
    // the watchdog ends a listener deaf to the stop. It counts from the start, which the
    // sanitizers under load can make take many seconds, so it bounds a hang only.
    const auto run = run_with_shell(sandbox, std::string{R"(
dir="$ZEMBRA_HOME/vornery/quiet"
mkdir -p "$dir/inbox"
as_other=
)"} + c.before + R"(
mkfifo "$HOME/err" && exec 4<>"$HOME/err" && head -c 65536 /dev/zero >&4
timeout -s KILL 120 $as_other "$1" poll quiet listen )" +
                                                 c.options + R"( 2>&4 >/dev/null &
until [ -e "$dir/lock" ]; do sleep 0.01; done
)" + c.while_ + R"(
sleep 2
kill -TERM $!
wait $!
echo "exit=$?"
chmod u+w "$dir"
)");
    require_contains(run.out, c.stopped, std::string{c.what} + ": " + run.describe());
  }
}

// A host that reads standard output only: standard error is a full pipe, and files that are
// no messages keep arriving, each a pass that has something to say. Mail goes on all the same,
// and once somebody reads standard error again it learns how much was not said.
HARNESS_TEST(a_listener_whose_standard_error_is_full_delivers_and_counts_what_it_dropped) {
  Sandbox sandbox;
  // In rounds: a round's notes are said before its message is delivered, five of them at least
  // however the passes split them, so twenty rounds say more than standard error holds back,
  // as fast or as slow as the listener runs. The waits end on what they wait for; the
  // watchdogs only bound a hang.
  const auto run = run_with_shell(sandbox, R"(
dir="$ZEMBRA_HOME/vornery/deaf"
mkdir -p "$dir/inbox"
mkfifo "$HOME/err" && exec 4<>"$HOME/err" && head -c 65536 /dev/zero >&4
timeout -s KILL 120 "$1" poll deaf listen --pulse-interval 600 2>&4 >"$HOME/out" &
listener=$!
until [ -e "$dir/ready" ]; do sleep 0.01; done
r=0
while [ $r -lt 20 ]; do
  i=0
  while [ $i -lt 5 ]; do : >"$dir/inbox/note-$r-$i.txt"; i=$((i + 1)); done
  "$1" send deaf "round $r delivered." >/dev/null
  until grep -q "round $r delivered\." "$HOME/out"; do
    kill -0 $listener 2>/dev/null || break 2
    sleep 0.01
  done
  r=$((r + 1))
done
echo "rounds=$r"
timeout 60 grep -a -m1 " warnings were dropped$" <&4 | tr -d '\000' >"$HOME/said"
kill -TERM $listener
wait $listener
echo "exit=$?"
cat "$HOME/said"
)");
  require_contains(run.out, "rounds=20\n", run.describe());
  require_contains(run.out, "exit=0\n", run.describe());
  require_contains(run.out, " warnings were dropped\n", run.describe());
}
#endif
