// The messenger under faults: one listener per id whatever happens to its files, whole
// messages or none, handoffs that fail or are stopped, and bad names and settings.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"

using namespace std::chrono_literals;
using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Run;
using vorn_test::Sandbox;

namespace {

using test_support::wait_for;
using vorn_test::ConcurrentRun;

bool is_present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

std::vector<std::string> listen_args(const std::string& id, std::vector<std::string> extra) {
  std::vector<std::string> args{"poll", id, "listen"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A sandbox whose manifest names an install directory holding `program` as its messenger.
struct Install {
  Sandbox sandbox;
  platform::TempDir dir{"vorn-install-"};
  std::filesystem::path target;
  explicit Install(const std::filesystem::path& program)
      : target(dir.path() / vorn_test::vorn_exe().filename()) {
    platform::copy_file(program, target);
    sandbox.write_manifest(dir.path());
  }
};

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

std::filesystem::path stand_in_exe() { return platform::path_from_utf8(VORN_STAND_IN_EXE); }

}  // namespace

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
// Windows keeps the names of files open in a running listener's directory until they close, so
// the directory cannot be replaced under it there.
HARNESS_TEST(a_listener_whose_directory_is_replaced_stops_instead_of_delivering_beside_another) {
  Sandbox sandbox;
  const auto dir = sandbox.listener_dir("moved");
  // --once ends it at its first pulse at the latest, so a listener that never notices fails
  // the test instead of hanging it.
  ConcurrentRun first(sandbox, listen_args("moved", {"--once", "--pulse-interval", "8"}));
  // Its start done, not only its registration: the record of its next delivery is made ahead
  // at the end of its first pass. A directory removed while it starts fails the start itself.
  wait_for(
      [&] {
        return std::ranges::any_of(vorn_test::file_names(dir), [](const std::string& name) {
          return name.starts_with(".next-record");
        });
      },
      "the first listener to wait");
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
#endif

HARNESS_TEST(duplicate_check_comes_before_any_relay) {
  Install install(vorn_test::vorn_exe());
  install.sandbox.seed_live_listener("held");
  const auto run = install.sandbox.run(listen_args("held", {"--once", "--pulse-interval", "0.3"}),
                                       {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "DUPLICATE:", run.describe());
  require_lacks(run.err, "HANDOFF", run.describe());
}

HARNESS_TEST(a_relayed_listener_keeps_the_id_held_against_a_third) {
  Install install(vorn_test::vorn_exe());
  const auto dir = install.sandbox.listener_dir("relay");
  // A pulse far enough off that the relayed child still listens when the third one starts,
  // under Wine too.
  ConcurrentRun parent(install.sandbox, listen_args("relay", {"--once", "--pulse-interval", "8"}),
                       {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  // The child has registered once `ready` exists: the parent never registers before relaying.
  wait_for([&] { return is_present(dir / "ready"); }, "the relayed listener");
  const auto third =
      install.sandbox.run(listen_args("relay", {"--once", "--pulse-interval", "0.1"}),
                          {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  harness::require_eq(third.code, 1, third.describe());
  require_contains(third.err, "DUPLICATE:", third.describe());
  const auto& relayed = parent.finish("the relaying listener");
  harness::require_eq(relayed.code, 0, relayed.describe());
}

// The relay window held open: the relaying listener has let go of the listener's slot and its
// child (a stand-in that never takes it) has not taken it. A third listener is still refused.
HARNESS_TEST(a_listener_started_in_the_relay_window_is_refused) {
  Install install(stand_in_exe());
  const auto gate = install.sandbox.home() / "gate";
  ConcurrentRun parent(
      install.sandbox, listen_args("window", {"--once", "--pulse-interval", "8"}),
      {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}, {"VORN_STAND_IN_GATE", platform::path_to_utf8(gate)}});
  wait_for([&] { return is_present(gate.string() + ".started"); }, "the relayed stand-in");
  const auto third =
      install.sandbox.run(listen_args("window", {"--once", "--pulse-interval", "0.1"}),
                          {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  vorn_test::write_text(gate, "");
  harness::require_eq(third.code, 1, third.describe());
  require_contains(third.err, "DUPLICATE:", third.describe());
  const auto& relayed = parent.finish("the relaying listener");
  harness::require_eq(relayed.code, 0, relayed.describe());
}

HARNESS_TEST(the_copy_a_handoff_starts_gets_the_guard_and_a_relayed_poll_the_child_switch) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    vorn_test::EnvList env;
    const char* handoff_child;
  };
  const Case cases[] = {
      {"start-up handoff", {"whoami"}, {}, "(unset)"},
      {"relayed poll",
       listen_args("relayed", {"--once", "--setup"}),
       {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}},
       "1"},
  };
  for (const auto& c : cases) {
    Install install(stand_in_exe());
    const auto run = install.sandbox.run(c.args, c.env);
    harness::require_eq(run.code, 0, std::string{c.name} + ": " + run.describe());
    require_contains(run.out, "ZEMBRA_TRAMPOLINE_GUARD=1\n", c.name);
    require_contains(run.out, std::string{"VORN_HANDOFF_CHILD="} + c.handoff_child + "\n", c.name);
    // The copy starts its listener where this one stands: it must not archive.
    require_lacks(run.out, "--setup", c.name);
  }
}

HARNESS_TEST(a_failing_newer_install_leaves_the_listener_running_and_is_not_retried) {
  Install install(stand_in_exe());
  const auto run =
      install.sandbox.run(listen_args("steady", {"--once", "--psyche", "--pulse-interval", "0.3"}),
                          {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}, {"VORN_STAND_IN_EXIT", "3"}});
  harness::require_eq(run.code, 0, run.describe());
  require_contains(run.err, "handoff failed, listening on with this binary", run.describe());
  // Tried at start-up only: the pulse found the same manifest and did not start it again.
  require_contains(run.out, "PULSE_TRIGGER\n", run.describe());
  harness::require_eq(vorn_test::parse_poll_output(run.out.substr(run.out.find("PULSE"))).pulses, 1,
                      run.describe());
  const auto first = run.err.find("HANDOFF:");
  HARNESS_REQUIRE(first != std::string::npos);
  harness::require_eq(run.err.find("HANDOFF:", first + 1), std::string::npos, run.describe());
}

HARNESS_TEST(bad_settings_name_the_variable_and_create_nothing) {
  struct Case {
    const char* name;
    vorn_test::EnvList env;
    const char* named;
    const char* says;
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
    HARNESS_REQUIRE(!is_present("vorn-relative-home"));
    HARNESS_REQUIRE(!is_present("~"));
    HARNESS_REQUIRE(!std::filesystem::exists(sandbox.listener_dir("x")));
  }
}

HARNESS_TEST(send_refuses_a_message_over_the_limit_and_leaves_nothing) {
  Sandbox sandbox;
  harness::require_eq(sandbox.run(listen_args("small", {"--once", "--pulse-interval", "0.1"})).code,
                      0);
  const auto inbox = sandbox.listener_dir("small") / "inbox";
  const auto over =
      sandbox.run({"send", "small", "eleven byte"}, {{"VORN_MAX_MESSAGE_BYTES", "10"}});
  harness::require_eq(over.code, 1, over.describe());
  require_contains(over.err, "VORN_MAX_MESSAGE_BYTES", over.describe());
  harness::require_eq(over.out, std::string{}, over.describe());
  const auto at = sandbox.run({"send", "small", "ten bytes!"}, {{"VORN_MAX_MESSAGE_BYTES", "10"}});
  harness::require_eq(at.code, 0, at.describe());
  const auto bad = sandbox.run({"send", "small", "x"}, {{"VORN_MAX_MESSAGE_BYTES", "lots"}});
  harness::require_eq(bad.code, 1, bad.describe());
  require_contains(bad.err, "VORN_MAX_MESSAGE_BYTES", bad.describe());
  // Only the message within the limit, and no temporary file.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
    entries.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  harness::require_eq(entries.size(), std::size_t{1}, "inbox");
}

HARNESS_TEST(list_shows_the_listeners_it_can_read_and_names_the_others) {
  Sandbox sandbox;
  for (const char* id : {"alpha", "broken", "gamma"}) {
    harness::require_eq(sandbox.run(listen_args(id, {"--once", "--pulse-interval", "0.1"})).code, 0,
                        id);
  }
  // Its inbox is a file where a directory belongs.
  std::filesystem::remove_all(sandbox.listener_dir("broken") / "inbox");
  vorn_test::write_text(sandbox.listener_dir("broken") / "inbox", "");
  const auto run = sandbox.run({"list"});
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.out, "\nalpha ", run.describe());
  require_contains(run.out, "\ngamma ", run.describe());
  require_lacks(run.out, "broken", run.describe());
  require_contains(run.err, "broken", run.describe());
}

#ifndef _WIN32
using vorn_test::run_with_shell;

HARNESS_TEST(send_from_standard_input_that_cannot_be_read_is_an_error_and_writes_nothing) {
  struct Case {
    const char* name;
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"closed", R"("$1" send reader - <&-)", 1},
      {"a directory", R"("$1" send reader - < "$HOME")", 1},
      {"over the limit", R"(head -c 100 /dev/zero | VORN_MAX_MESSAGE_BYTES=99 "$1" send reader -)",
       1},
      {"at the limit", R"(head -c 99 /dev/zero | VORN_MAX_MESSAGE_BYTES=99 "$1" send reader -)", 0},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    harness::require_eq(
        sandbox.run(listen_args("reader", {"--once", "--pulse-interval", "0.1"})).code, 0);
    const auto inbox = sandbox.listener_dir("reader") / "inbox";
    const auto run = run_with_shell(sandbox, c.script);
    harness::require_eq(run.code, c.code, std::string{c.name} + ": " + run.describe());
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
      ++entries;
      if (c.code == 0) harness::require_eq(std::filesystem::file_size(entry.path()), 99u, c.name);
    }
    harness::require_eq(entries, std::size_t{c.code == 0 ? 1u : 0u}, c.name);
  }
}

// A sender stopped while its input pauses takes its temporary file with it, rather than leave
// it in the inbox for an hour.
HARNESS_TEST(a_sender_stopped_while_it_reads_its_input_leaves_nothing_behind) {
  for (const char* signal : {"TERM", "HUP"}) {
    Sandbox sandbox;
    harness::require_eq(
        sandbox.run(listen_args("reader", {"--once", "--pulse-interval", "0.05"})).code, 0);
    const auto run = run_with_shell(sandbox, std::string{R"sh(
inbox="$ZEMBRA_HOME/vornery/reader/inbox"
mkfifo "$HOME/in" && exec 3<>"$HOME/in"
printf 'the first half' >&3
"$1" send reader - <&3 &
sender=$!
n=0
until ls -A "$inbox" | grep -q .; do
  n=$((n + 1)); [ $n -lt 2000 ] || break
  sleep 0.005
done
sleep 0.1
kill -)sh"} + signal + R"sh( $sender
wait $sender
echo "exit=$?"
echo "left=$(ls -A "$inbox")"
)sh");
    require_contains(run.out, "exit=1\n", std::string{signal} + ": " + run.describe());
    require_contains(run.out, "left=\n", std::string{signal} + ": " + run.describe());
    require_contains(run.err, "nothing was sent", std::string{signal} + ": " + run.describe());
  }
}

// A reader of standard output gone once the message was placed: the sender says that it cannot
// print the name, rather than die of SIGPIPE without a word.
HARNESS_TEST(a_sender_whose_reader_went_away_says_the_name_was_not_printed) {
  Sandbox sandbox;
  harness::require_eq(
      sandbox.run(listen_args("reader", {"--once", "--pulse-interval", "0.05"})).code, 0);
  const auto run = run_with_shell(sandbox, R"sh(
mkfifo "$HOME/out" && exec 5<>"$HOME/out" && exec 6>"$HOME/out" && exec 5<&-
"$1" send reader "placed all the same" >&6
echo "exit=$?"
ls "$ZEMBRA_HOME/vornery/reader/inbox" | wc -l
)sh");
  require_contains(run.out, "exit=1\n1\n", run.describe());
  require_contains(run.err, "its name could not be printed: Broken pipe", run.describe());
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

// Whatever part of a listener speaks, a full standard error holds up no mail: here the refusal
// of an installed copy that others could change, said as the listener looks for a handoff.
HARNESS_TEST(a_listener_refusing_a_handoff_target_on_a_full_standard_error_delivers) {
  Sandbox sandbox;
  const auto install = sandbox.home() / "install";
  std::filesystem::create_directories(install);
  const auto target = vorn_test::stage_vorn(install);
  std::filesystem::permissions(target, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  sandbox.write_manifest(install);
  const auto run = run_with_shell(sandbox, R"sh(
dir="$ZEMBRA_HOME/vornery/deaf"
mkdir -p "$dir/inbox"
mkfifo "$HOME/err" && exec 4<>"$HOME/err" && head -c 65536 /dev/zero >&4
ZEMBRA_TRAMPOLINE_GUARD=1 timeout -s KILL 20 "$1" poll deaf listen --pulse-interval 0.1 \
  2>&4 >"$HOME/out" &
listener=$!
n=0
until [ -e "$dir/ready" ]; do
  n=$((n + 1)); [ $n -lt 1000 ] || break
  sleep 0.01
done
ZEMBRA_TRAMPOLINE_GUARD=1 "$1" send deaf "still delivered" >/dev/null
n=0
until grep -q "still delivered" "$HOME/out"; do
  n=$((n + 1)); [ $n -lt 1000 ] || break
  sleep 0.01
done
kill -TERM $listener
wait $listener
echo "exit=$?"
cat "$HOME/out"
)sh");
  require_contains(run.out, "exit=0\n", run.describe());
  require_contains(run.out, "still delivered", run.describe());
}

HARNESS_TEST(a_manifest_that_is_no_regular_file_is_passed_over_at_once) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"fifo",
       [](const std::filesystem::path& manifest) {
         const auto made = platform::run_captured({"/usr/bin/mkfifo", {manifest.string()}, {}});
         harness::require_eq(made.exit_code.value_or(-1), 0, "mkfifo");
       }},
      {"link to an endless device",
       [](const std::filesystem::path& manifest) {
         std::filesystem::create_symlink("/dev/zero", manifest);
       }},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    c.make(sandbox.home() / ".deziro" / "plugins" / "installed_plugins.json");
    // A hang here fails the test through the bounded wait.
    ConcurrentRun help(sandbox, {"--help"});
    const auto& run = help.finish(c.name);
    harness::require_eq(run.code, 0, std::string{c.name} + ": " + run.describe());
    HARNESS_REQUIRE(run.out.starts_with("Carrier vorn messaging\n"));
    require_lacks(run.err, "HANDOFF", c.name);
  }
}

HARNESS_TEST(stopping_a_relaying_listener_stops_its_child_too) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a caught signal back until the thread leaves its wait for the child,
  // so a messenger built with it cannot pass the stop on while it waits.
  harness::skip("a ThreadSanitizer build holds the stop back");
#endif
  Install install(vorn_test::vorn_exe());
  const auto dir = install.sandbox.listener_dir("relayed");
  const auto pid_file = install.sandbox.home() / "parent.pid";
  std::atomic<bool> ended{false};
  Run relay;
  std::jthread relaying([&] {
    // The shell becomes the messenger, so the pid it writes is the relaying parent's.
    relay = run_with_shell(install.sandbox,
                           "echo $$ > \"$HOME/parent.pid\"; ZEMBRA_TRAMPOLINE_GUARD=1 exec \"$1\" "
                           "poll relayed listen --pulse-interval 600");
    ended = true;
  });
  // The pid in `file`: the shell's note, or the "pid" of a listener record.
  const auto pid_in = [](const std::filesystem::path& file) {
    const auto text = platform::read_file(file).bytes;
    const auto key = text.find("\"pid\":");
    std::uint32_t pid = 0;
    for (auto at = key == std::string::npos ? 0 : key + 6; at < text.size(); ++at) {
      if (text[at] < '0' || text[at] > '9') break;
      pid = pid * 10 + static_cast<std::uint32_t>(text[at] - '0');
    }
    return pid;
  };
  const auto kill = [&](const char* signal, const std::filesystem::path& file) {
    if (const auto pid = pid_in(file)) {
      platform::run_captured({"/bin/kill", {signal, std::to_string(pid)}, {}});
    }
  };
  // Declared after the thread, so it runs first: whatever fails, no listener is left running
  // and the thread ends.
  struct Reaper {
    std::function<void()> reap;
    ~Reaper() { reap(); }
  } reaper{[&] {
    kill("-KILL", dir / "info.json");
    kill("-KILL", pid_file);
  }};
  wait_for([&] { return is_present(dir / "ready") && is_present(pid_file); },
           "the relayed listener");
  const auto child = pid_in(dir / "info.json");
  kill("-TERM", pid_file);
  for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
  const bool parent_ended = ended;
  for (int i = 0; i < 200 && platform::process_is_running(child); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const bool child_ended = !platform::process_is_running(child);
  HARNESS_REQUIRE(parent_ended);
  HARNESS_REQUIRE(child_ended);
  reaper.reap = [] {};
  relaying.join();
  harness::require_eq(relay.code, 0, relay.describe());
}
#endif
