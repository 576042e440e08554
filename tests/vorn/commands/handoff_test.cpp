// The messenger against the contract its host and the integration suite rely on: the start-up
// handoff, its guard, the duplicate guard and its bypass, the wrapper deferral and the relay.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;

namespace {

const std::vector<std::string> kPollOnce = {"listen", "--once", "--pulse-interval", "0.3"};

std::vector<std::string> poll_args(const std::string& id, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"poll", id};
  args.insert(args.end(), kPollOnce.begin(), kPollOnce.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A sandbox whose manifest names an install directory holding another copy of the messenger.
struct PendingHandoff {
  Sandbox sandbox;
  platform::TempDir install_dir{"vorn-install-"};
  std::filesystem::path target = vorn_test::stage_vorn(install_dir.path());
  PendingHandoff() { sandbox.write_manifest(install_dir.path()); }
};

}  // namespace

HARNESS_TEST(trampoline_hands_over_to_installed_copy_before_any_command) {
  PendingHandoff setup;
  const auto run = setup.sandbox.run({"whoami"}, {{"VORN_ID", "me"}});
  require_contains(run.err, "HANDOFF: trampoline -> " + platform::path_to_utf8(setup.target),
                   run.describe());
  require_lacks(run.err, "trampoline exec failed", run.describe());
  require_lacks(run.err, "trampoline spawn failed", run.describe());
  // The copy ran the command: it printed the id once, and did not hand over again.
  harness::require_eq(run.out, std::string{"me\n"}, run.describe());
  harness::require_eq(run.code, 0, run.describe());
}

HARNESS_TEST(trampoline_guard_keeps_the_running_copy) {
  PendingHandoff setup;
  const auto run = setup.sandbox.run({"--help"}, {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  harness::require_eq(run.code, 0, run.describe());
  HARNESS_REQUIRE(run.out.starts_with("Carrier vorn messaging\n"));
  require_lacks(run.err, "trampoline", run.describe());
}

HARNESS_TEST(handoff_child_takes_no_trampoline) {
  PendingHandoff setup;
  const auto run = setup.sandbox.run({"list"}, {{"VORN_HANDOFF_CHILD", "1"}});
  harness::require_eq(run.code, 0, run.describe());
  require_lacks(run.err, "HANDOFF", run.describe());
}

HARNESS_TEST(no_handoff_unless_manifest_names_an_absolute_install_path_with_a_binary) {
  platform::TempDir elsewhere{"vorn-install-"};
  vorn_test::stage_vorn(elsewhere.path());
  platform::TempDir empty_dir{"vorn-install-"};
  // Relative to the directory the messenger starts in, this names a real copy: honouring it
  // would hand over to whatever the current directory happens to hold. On Windows there is no
  // such path when the temporary directory is on another drive.
  const auto relative =
      std::filesystem::relative(elsewhere.path(), std::filesystem::current_path()).generic_string();
  // Without its drive, a Windows path is relative to the current drive, not absolute; on POSIX
  // this is the absolute path itself.
  const auto driveless = elsewhere.path().root_directory() / elsewhere.path().relative_path();
  HARNESS_REQUIRE(!relative.empty() || !driveless.is_absolute());
  struct Case {
    const char* name;
    std::function<void(const Sandbox&)> manifest;
  };
  std::vector<Case> cases = {
      {"no manifest", [](const Sandbox&) {}},
      {"not JSON", [](const Sandbox& s) { s.write_manifest_text("NOT JSON"); }},
      {"other plugin",
       [](const Sandbox& s) {
         s.write_manifest_text(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
       }},
      {"install path not a string",
       [](const Sandbox& s) {
         s.write_manifest_text(R"({"plugins":{"zembra@varnet":[{"installPath":7}]}})");
       }},
      {"empty install path", [](const Sandbox& s) { s.write_manifest(std::string_view{}); }},
      {"install dir without binary", [&](const Sandbox& s) { s.write_manifest(empty_dir.path()); }},
      {"install dir holds the running binary",
       [](const Sandbox& s) { s.write_manifest(vorn_test::vorn_exe().parent_path()); }},
  };
  if (!relative.empty()) {
    cases.push_back({"relative install path",
                     [&](const Sandbox& s) { s.write_manifest(std::string_view{relative}); }});
  }
  if (!driveless.is_absolute()) {
    cases.push_back(
        {"install path without a drive", [&](const Sandbox& s) { s.write_manifest(driveless); }});
  }
  for (const auto& c : cases) {
    Sandbox sandbox;
    c.manifest(sandbox);
    const auto run = sandbox.run({"list"});
    const std::string context = std::string{c.name} + ": " + run.describe();
    harness::require_eq(run.code, 0, context);
    require_lacks(run.err, "trampoline", context);
    require_lacks(run.err, "HANDOFF", context);
    require_contains(run.err, "No vorns.", context);
  }
}

HARNESS_TEST(live_listener_makes_a_second_poll_report_duplicate_and_change_nothing) {
  Sandbox sandbox;
  const auto dir = sandbox.seed_live_listener("dup");
  vorn_test::write_text(dir / "inbox" / "a.msg", "waiting");
  const auto record_before = vorn_test::read_text(dir / "info.json");
  const auto run = sandbox.run(poll_args("dup"));
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "DUPLICATE:", run.describe());
  require_contains(run.err, "dup", run.describe());
  require_contains(run.err, std::to_string(platform::current_process_id()), run.describe());
  harness::require_eq(run.out, std::string{}, "nothing delivered");
  harness::require_eq(vorn_test::read_text(dir / "info.json"), record_before, "record untouched");
  HARNESS_REQUIRE(std::filesystem::exists(dir / "ready"));
}

HARNESS_TEST(handoff_child_bypasses_duplicate_guard_takes_over_and_keeps_the_inbox) {
  Sandbox sandbox;
  const auto dir = sandbox.seed_live_listener("child");
  vorn_test::write_text(dir / "inbox" / "bar.msg", "hello from bar");
  vorn_test::write_text(dir / "inbox" / "foo.msg", "hello from foo");
  const auto run = sandbox.run(poll_args("child", {"--setup"}), {{"VORN_HANDOFF_CHILD", "1"}});
  harness::require_eq(run.code, 0, run.describe());
  require_lacks(run.err, "DUPLICATE", run.describe());
  const auto output = vorn_test::parse_poll_output(run.out);
  harness::require_eq(output.messages.size(), std::size_t{2}, run.describe());
  harness::require_eq(output.messages[0].body, std::string{"hello from bar"});
  harness::require_eq(output.messages[1].body, std::string{"hello from foo"});
  // --setup is ignored for a handoff child: the inbox stays, nothing is archived.
  harness::require_eq(vorn_test::file_names(dir / "inbox").size(), std::size_t{2}, "inbox kept");
  HARNESS_REQUIRE(!std::filesystem::exists(dir / "archive"));
  // It took the registration over and gave it back on the way out.
  harness::require_ne(vorn_test::recorded_pid(dir / "info.json"),
                      std::uint64_t{platform::current_process_id()}, "record names the child");
  const auto record = vorn_test::read_text(dir / "info.json");
  require_contains(record, R"("state":"stopped")", "record after exit");
  require_contains(record, R"("session_id":"test")", "session carried over");
  HARNESS_REQUIRE(!std::filesystem::exists(dir / "ready"));
}

HARNESS_TEST(under_wrapper_a_pending_handoff_is_deferred_with_exit_2) {
  PendingHandoff setup;
  const auto run = setup.sandbox.run(
      {"poll", "wrapped", "listen", "--once", "--psyche", "--pulse-interval", "5"},
      {{"VORN_UNDER_WRAPPER", "1"}, {"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  harness::require_eq(run.code, 2, run.describe());
  require_contains(run.err, "HANDOFF_DEFER:wrapped", run.describe());
  require_lacks(run.err, "HANDOFF:wrapped target=", run.describe());
  // Deferring happens before registering: the listener was never started.
  HARNESS_REQUIRE(!std::filesystem::exists(setup.sandbox.listener_dir("wrapped") / "ready"));
}

HARNESS_TEST(under_wrapper_without_handoff_polls_and_pulses) {
  Sandbox sandbox;
  const auto run =
      sandbox.run({"poll", "plain", "listen", "--once", "--psyche", "--pulse-interval", "0.3"},
                  {{"VORN_UNDER_WRAPPER", "1"}});
  harness::require_eq(run.code, 0, run.describe());
  harness::require_eq(vorn_test::parse_poll_output(run.out).pulses, 1, run.describe());
  require_lacks(run.err, "HANDOFF_DEFER:", run.describe());
}

// --setup means the same with a handoff pending: the earlier messages are set aside before the
// relay, and the child, started without --setup, delivers what comes after them.
HARNESS_TEST(relay_sets_earlier_messages_aside_then_runs_the_installed_copy_without_setup) {
  PendingHandoff setup;
  const auto dir = setup.sandbox.listener_dir("relayed");
  std::filesystem::create_directories(dir / "inbox");
  vorn_test::write_text(dir / "inbox" / "1.msg", "set aside before the relay");
  const auto run = setup.sandbox.run(poll_args("relayed", {"--setup", "--psyche"}),
                                     {{"ZEMBRA_TRAMPOLINE_GUARD", "1"}});
  require_contains(run.err, "HANDOFF:relayed target=" + platform::path_to_utf8(setup.target),
                   run.describe());
  harness::require_eq(run.code, 0, run.describe());
  // The child's output came through: its pulse, and no earlier message.
  const auto output = vorn_test::parse_poll_output(run.out);
  harness::require_eq(output.pulses, 1, run.describe());
  harness::require_eq(output.messages.size(), std::size_t{0}, run.describe());
  const auto archived = vorn_test::file_names(dir / "archive");
  harness::require_eq(archived.size(), std::size_t{1}, run.describe());
  harness::require_eq(archived[0], std::string{"1.msg"}, run.describe());
}
