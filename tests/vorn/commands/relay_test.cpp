// A listener that hands off to a newer installed copy: the id held against a third listener all
// the while, the switches the copy it starts gets, a copy that fails or is refused, and a stop
// passed on to the child.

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
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"

using namespace std::chrono_literals;
using test_support::wait_for;
using vorn_test::ConcurrentRun;
using vorn_test::is_present;
using vorn_test::listen_args;
using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Run;
using vorn_test::Sandbox;

namespace {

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

std::filesystem::path stand_in_exe() { return platform::path_from_utf8(VORN_STAND_IN_EXE); }

}  // namespace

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

#ifndef _WIN32
using vorn_test::run_with_shell;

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
