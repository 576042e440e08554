// One listener per id whatever happens to its files: listeners started at the same moment, a
// dead one's record, a directory replaced under a listener or gone while it delivers, and
// records that cannot move in.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_runs.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"

using test_support::wait_for;
using vorn_test::ConcurrentRun;
using vorn_test::is_present;
using vorn_test::listen_args;
using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;

HARNESS_TEST(listeners_started_at_the_same_moment_never_both_run) {
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("twin");
  std::filesystem::create_directories(dir / "inbox");
  for (int round = 0; round < 15; ++round) {
    vorn_test::write_text(dir / "inbox" / (std::to_string(round) + ".msg"), "once");
    const auto args = listen_args("twin", {"--once", "--pulse-interval", "0.5"});
    ConcurrentRun first(sandbox, args);
    ConcurrentRun second(sandbox, args);
    const auto& a = first.finish("first listener");
    const auto& b = second.finish("second listener");
    const auto context =
        "round " + std::to_string(round) + ": " + a.describe() + " / " + b.describe();
    // One delivers the message; the other either says DUPLICATE or, started after the first
    // ended, finds nothing left to deliver.
    const auto delivered = vorn_test::parse_poll_output(a.out).messages.size() +
                           vorn_test::parse_poll_output(b.out).messages.size();
    harness::require_eq(delivered, std::size_t{1}, context);
  }
}

HARNESS_TEST(a_dead_listeners_record_blocks_no_restart_whatever_its_pid_names_now) {
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("reborn");
  harness::require_eq(
      sandbox.run(listen_args("reborn", {"--once", "--pulse-interval", "0.1"})).code, 0,
      "first life");
  // As a SIGKILL leaves it: `ready` still there, the record naming a pid that a running process
  // (this test) now has, and the lock file free.
  auto record = vorn_test::read_text(dir / "info.json");
  const auto pid_at = record.find("\"pid\":") + 6;
  record.replace(pid_at, record.find(',', pid_at) - pid_at,
                 std::to_string(platform::current_process_id()));
  vorn_test::write_text(dir / "info.json", record);
  vorn_test::write_text(dir / "ready", "");
  const auto run = sandbox.run(listen_args("reborn", {"--once", "--pulse-interval", "0.1"}));
  harness::require_eq(run.code, 0, run.describe());
  require_lacks(run.err, "DUPLICATE", run.describe());
}

#ifndef _WIN32
using vorn_test::run_with_shell;

namespace {

// Waits until the listener of `dir` is past its start: the record of its next delivery is made
// ahead at the end of its first pass.
void wait_until_waiting(const std::filesystem::path& dir, const char* what) {
  wait_for(
      [&] {
        return std::ranges::any_of(vorn_test::file_names(dir), [](const std::string& name) {
          return name.starts_with(".next-record");
        });
      },
      what);
}

}  // namespace

// Windows keeps the names of files open in a running listener's directory until they close, so
// the directory cannot be replaced under it there.
HARNESS_TEST(a_listener_whose_directory_is_replaced_stops_instead_of_delivering_beside_another) {
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("moved");
  // --once ends it at its first pulse at the latest, so a listener that never notices fails
  // the test instead of hanging it.
  ConcurrentRun first(sandbox, listen_args("moved", {"--once", "--pulse-interval", "8"}));
  // Its start done, not only its registration. A directory removed while it starts fails the
  // start itself.
  wait_until_waiting(dir, "the first listener to wait");
  // Seeing its inbox go, it may make it again before it sees its lock go: remove until all of
  // it is gone.
  wait_for(
      [&] {
        std::error_code busy;
        std::filesystem::remove_all(dir, busy);
        return !busy;
      },
      "the first listener's directory to go");
  // The second one finds no lock held and starts; the first must notice and stop.
  ConcurrentRun second(sandbox, listen_args("moved", {"--once", "--pulse-interval", "8"}));
  wait_for([&] { return is_present(dir / "ready"); }, "the second listener");
  vorn_test::write_text(dir / "inbox" / "1.msg", "for the second only");
  const auto& stopped = first.finish("the listener whose directory went");
  harness::require_eq(stopped.code, 1, stopped.describe());
  require_contains(stopped.err, "removed or replaced", stopped.describe());
  // Said once, however often the listener asks whether to stop on its way out.
  harness::require_eq(stopped.err.find("stopping:"), stopped.err.rfind("stopping:"),
                      stopped.describe());
  require_lacks(stopped.out, "for the second only", stopped.describe());
  const auto& run = second.finish("the second listener");
  harness::require_eq(run.code, 0, run.describe());
}

// The moment the test above can only hit by chance, held open: the first listener is past its
// last look at its lock, writing a large message to a reader who takes nothing, while its
// directory is replaced and the second one starts and makes its record ahead; only then does
// the first one's delivery end.
HARNESS_TEST(a_listener_whose_directory_went_mid_delivery_leaves_the_next_ones_records_alone) {
  Sandbox sandbox;
  const auto run = run_with_shell(sandbox, R"(
dir="$ZEMBRA_HOME/vornery/moved"
await() {
  n=0
  until eval "$1"; do
    n=$((n + 1)); [ $n -lt 3000 ] || { echo "gave up waiting: $1" >&2; exit 1; }
    sleep 0.01
  done
}
ahead() { for file in "$dir"/.next-record*; do [ -e "$file" ] && return 0; done; return 1; }
mkdir -p "$dir/inbox"
head -c 300000 /dev/zero >"$dir/inbox/0-large.msg"
mkfifo "$HOME/first-out"
"$1" poll moved listen --once --pulse-interval 8 >"$HOME/first-out" 2>"$HOME/first-err" &
first=$!
exec 3<"$HOME/first-out"
# Its record is made ahead inside the delivery, after the last look at the lock.
await ahead
rm -rf "$dir"
"$1" poll moved listen --once --pulse-interval 8 >"$HOME/second-out" 2>"$HOME/second-err" &
second=$!
await '[ -e "$dir/ready" ] && ahead'
cat <&3 >/dev/null
wait $first
echo "first=$?"
"$1" send moved "for the second only" >/dev/null
wait $second
echo "second=$?"
ls "$dir/delivered"
cat "$HOME/second-out" "$HOME/second-err"
)");
  require_contains(run.out, "first=1\n", run.describe());
  require_contains(run.out, "second=0\n", run.describe());
  require_contains(run.out, "for the second only", run.describe());
  // What the first one printed is none of the second's to record.
  require_lacks(run.out, "0-large.msg", run.describe());
  require_lacks(run.out, "vorn:", run.describe());
}

// From the moment its lock file is another's, the listener's directory is another's too: the
// stopping listener leaves even the record it made ahead for the next start to clear.
HARNESS_TEST(a_listener_whose_lock_file_is_replaced_stops_and_changes_nothing_more) {
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("taken");
  ConcurrentRun first(sandbox, listen_args("taken", {"--once", "--pulse-interval", "8"}));
  wait_until_waiting(dir, "the listener to wait");
  platform::replace_file(dir / "lock", "1");
  const auto before = vorn_test::snapshot(dir);
  const auto& stopped = first.finish("the listener whose lock file was replaced");
  harness::require_eq(stopped.code, 1, stopped.describe());
  require_contains(stopped.err, "removed or replaced", stopped.describe());
  vorn_test::require_unchanged(before, dir, stopped.describe());
}

// --setup's move of a long history takes seconds: a lock file replaced meanwhile ends it at the
// next message, with the stop the loop gives, and leaves the rest where it was.
HARNESS_TEST(setup_stops_moving_earlier_messages_once_its_lock_file_is_replaced) {
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("history");
  std::filesystem::create_directories(dir / "inbox");
  constexpr std::size_t kEarlier = 20'000;
  // Unsynced: twenty thousand flushes would take longer than the test.
  for (std::size_t i = 0; i < kEarlier; ++i) {
    std::ofstream(dir / "inbox" / (std::to_string(100'000 + i) + ".msg")) << "earlier";
  }
  ConcurrentRun setup(sandbox,
                      listen_args("history", {"--setup", "--once", "--pulse-interval", "8"}));
  wait_for([&] { return is_present(dir / "archive" / "100000.msg"); }, "the move to begin");
  platform::replace_file(dir / "lock", "1");
  const auto& stopped = setup.finish("the listener whose lock file was replaced");
  harness::require_eq(stopped.code, 1, stopped.describe());
  require_contains(stopped.err, "stopping: the listener directory or its lock file",
                   stopped.describe());
  const auto archived = vorn_test::file_names(dir / "archive").size();
  const auto left = vorn_test::file_names(dir / "inbox").size();
  HARNESS_REQUIRE(archived < kEarlier);
  harness::require_eq(archived + left, kEarlier, "messages lost or made");
}

// A delivered/ with another file system mounted on it takes no record made beside it. A
// listener that printed first would print the same message at every start, and never record it.
HARNESS_TEST(a_listener_whose_records_cannot_move_in_stops_before_printing_at_every_start) {
  Sandbox sandbox;
  const auto run = run_with_shell(sandbox, R"(
dir="$ZEMBRA_HOME/vornery/mounted"
"$1" poll mounted listen --once --pulse-interval 0.05 >/dev/null 2>&1
"$1" send mounted "must not be printed" >/dev/null
unshare --mount true 2>/dev/null || { echo "no mounts here"; exit 0; }
for start in 1 2; do
  unshare --mount sh -c 'mount -t tmpfs tmpfs "$1/delivered" || exit 99
    exec "$0" poll mounted listen --once --pulse-interval 0.05' "$1" "$dir"
  echo "exit=$?"
done
)");
  if (run.out.find("no mounts here") != std::string::npos) {
    harness::skip("no right to mount here (an ordinary user)");
  }
  require_lacks(run.out, "MESSAGE", run.describe());
  require_lacks(run.out, "exit=0", run.describe());
  require_contains(run.out, "exit=1\nexit=1\n", run.describe());
  require_contains(run.err, "Invalid cross-device link", run.describe());
}
#endif
