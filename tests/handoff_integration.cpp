// handoff_integration: proves that the messenger at VORN_BIN hands over to a newer installed
// copy of itself, and that the guard, defer and handoff-child switches do what they say.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include "handoff/handoff.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "support/messenger_home.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;
using harness::fail;

// TC(name) { body }: a test and its registry row, which points at the name just after "TC(".
#define TC(name)                                                                       \
  void name();                                                                         \
  constexpr harness::TestDescriptor name##_row =                                       \
      integration_row(#name, std::source_location::current(), &harness::adapt<&name>); \
  void name()

#ifdef _WIN32
constexpr const char* kSourceFile = "tests\\handoff_integration.cpp";
#else
constexpr const char* kSourceFile = "tests/handoff_integration.cpp";
#endif

constexpr harness::TestDescriptor integration_row(const char* name, std::source_location at,
                                                  harness::TestBody body) {
  const unsigned column = at.column() + 3, end = column + std::string_view(name).size();
  return {name,   false,     nullptr, kSourceFile, at.line(),
          column, at.line(), end,     {},          harness::TestKind::integration,
          body};
}

// The messenger under test; a staged copy keeps its file name.
const fs::path vorn_bin = platform::path_from_utf8(VORN_BIN);
const fs::path vorn_file_name = vorn_bin.filename();

// A finished messenger run, read as the code and the decoded texts the checks look at.
struct RunResult : platform::ProcessResult {
  std::int32_t code() const { return exit_code.value_or(-1); }
  std::string stdout_text() const { return text::decode_utf8_lossy(stdout_bytes); }
  std::string stderr_text() const { return text::decode_utf8_lossy(stderr_bytes); }
};

// One messenger run bound to a home; each variable set here goes to the child alone.
class VornCommand {
 public:
  explicit VornCommand(const fs::path& home) {
    for (const auto& [name, value] : test_support::home_environment(home)) env(name, value);
  }
  VornCommand& arg(std::string_view value) { return args({value}); }
  VornCommand& args(std::initializer_list<std::string_view> values) {
    spec_.args.insert(spec_.args.end(), values.begin(), values.end());
    return *this;
  }
  VornCommand& env(std::string_view name, std::string_view value) {
    spec_.env.emplace_back(name, value);
    return *this;
  }
  VornCommand& env_path(std::string_view name, const fs::path& value) {
    return env(name, platform::path_to_utf8(value));
  }
  // Runs the command once, to its end; throws std::system_error when it cannot start, wait or read.
  RunResult run() const { return {platform::run_captured_whole(spec_)}; }

 private:
  platform::ProcessSpec spec_{vorn_bin, {}, {}};
};

VornCommand vorn_command(const fs::path& home) { return VornCommand(home); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

// Library: the install-path lookup in the host manifest, and the same-file test.

nlohmann::json parse_manifest(std::string_view text) {
  return harness::step("failed to parse manifest", [&] { return nlohmann::json::parse(text); });
}

// The manifest layout the host writes yields our plugin's install path, as a view into it.
TC(extract_from_valid_manifest) {
  const nlohmann::json manifest = parse_manifest(
      R"({"version":2,"plugins":{"zembra@varnet":[{"installPath":"/path/to/zembra","version":"1.8.5"}]}})");
  harness::require_eq(handoff::extract_install_path(manifest),
                      std::optional<std::string_view>{"/path/to/zembra"});
}

// A manifest that only lists other plugins has no install path for ours, so no handoff can
// follow from it.
TC(extract_from_missing_plugin) {
  const nlohmann::json manifest =
      parse_manifest(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
  harness::require_eq(handoff::extract_install_path(manifest), std::optional<std::string_view>{});
}

// A path is the same file as itself even when nothing exists there: equal paths are settled
// before the file system is touched, which matters because the messenger asks this on every
// start.
TC(is_same_file_literal_path_equality) {
  const fs::path p = "/some/path/vorn.exe";
  harness::require(handoff::is_same_file(p, p), "handoff::is_same_file(&p, &p)");
}

// Two different paths where nothing exists cannot be shown to be one file.
TC(is_same_file_nonexistent_pair_returns_false) {
  const fs::path a = "/nonexistent/a/vorn.exe";
  const fs::path b = "/nonexistent/b/vorn.exe";
  harness::require(!handoff::is_same_file(a, b), "!handoff::is_same_file(&a, &b)");
}

// Pass-through: where no handoff may happen, `list` runs as usual and says nothing of one.
// Each test runs in a home of its own, removed with everything the messenger wrote there.
using SandboxHome = platform::TempDir;

SandboxHome make_sandbox(std::optional<std::string_view> manifest = std::nullopt) {
  SandboxHome home("vorn-home-");
  const fs::path deziro = home.path() / ".deziro";
  fs::create_directories(deziro / "plugins");
  if (manifest) platform::replace_file(test_support::manifest_path(home.path()), *manifest);
  std::string exe = platform::path_to_utf8(vorn_bin);
  std::replace(exe.begin(), exe.end(), '\\', '/');  // the host spells paths with slashes
  platform::replace_file(deziro / "settings.json", R"({"env":{"VORN":")" + exe + R"(","LIVE":")" +
                                                     exe + R"( live"},"hooks":{}})");
  platform::replace_file(deziro / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
  return home;
}

TC(handoff_none_when_manifest_missing_passes_through) {
  const SandboxHome home = make_sandbox();
  const RunResult result = harness::step(
      "failed to run vorn list", [&] { return vorn_command(home.path()).arg("list").run(); });
  harness::require_eq(result.code(), 0);
  const std::string stderr_text = result.stderr_text();
  if (contains(stderr_text, "trampoline")) {
    fail("no trampoline output expected with missing manifest, got: " + stderr_text);
  }
  if (contains(stderr_text, "HANDOFF:")) {
    fail("no HANDOFF marker expected with missing manifest, got: " + stderr_text);
  }
  // The empty listing also proves that `list` ran against this home and nothing else.
  if (!contains(stderr_text, "No vorns.")) {
    fail("expected 'No vorns.' in stderr, got: " + stderr_text);
  }
}

// A manifest the host left half-written, or that is not JSON at all, must not stop the
// messenger: it cannot name an install path, so the messenger carries on as if there were none,
// and says nothing about a handoff. Only the exit code and standard error are looked at; what
// `list` prints on standard output does not matter here.
//
// The manifest is written as given, byte for byte: "NOT JSON" is eight bytes with no line break.
// A messenger that reports the parse error is free to do so, as long as it does not mention the
// trampoline: the word alone fails the test, in any context.
//
// What this guards against: a start-up that treats a broken manifest as a reason to hand over
// to "something", or that crashes before running the command (a non-zero code fails the exit
// code check first, before any text is looked at). A manifest that cannot be read at all is
// the same case for the messenger; this one is the case the host is likeliest to leave behind,
// after a write that was cut short.
TC(handoff_none_when_manifest_malformed_passes_through) {
  const SandboxHome home = make_sandbox("NOT JSON");
  const RunResult result = harness::step(
      "failed to run vorn list", [&] { return vorn_command(home.path()).arg("list").run(); });
  harness::require_eq(result.code(), 0);
  const std::string stderr_text = result.stderr_text();
  if (contains(stderr_text, "trampoline")) {
    fail("malformed manifest must not produce trampoline output, got: " + stderr_text);
  }
  if (contains(stderr_text, "HANDOFF:")) {
    fail("no HANDOFF marker expected with malformed manifest, got: " + stderr_text);
  }
}

fs::path manifest_file(const SandboxHome& home) {
  return home.path() / ".deziro" / "plugins" / "installed_plugins.json";
}

// A valid manifest in the host's layout that lists another plugin only; its install path is /x.
// Our plugin's entry is what names the install directory, and another plugin's entry must never
// be taken for it, even when it is the only one. A messenger that took the first entry it found
// would hand over to /x/vorn, or at least say it tried; either way "HANDOFF:" would appear. Any
// such text fails the test; "trampoline" on its own is not looked for here. The manifest text
// is exactly 59 bytes.
TC(handoff_none_when_zembra_varnet_missing) {
  const SandboxHome home =
      make_sandbox(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
  const RunResult result = harness::step(
      "failed to run vorn list", [&] { return vorn_command(home.path()).arg("list").run(); });
  harness::require_eq(result.code(), 0);
  const std::string stderr_text = result.stderr_text();
  if (contains(stderr_text, "HANDOFF:")) {
    fail("no HANDOFF marker expected with missing zembra@varnet, got: " + stderr_text);
  }
}

// The manifest naming `dir` as our install directory; a JSON reader gives `dir` back exactly.
std::string write_manifest(const fs::path& dir) {
  const std::string path = nlohmann::json(platform::path_to_utf8(dir)).dump();
  return R"({"version":2,"plugins":{"zembra@varnet":[{"installPath":)" + path +
         R"(,"version":"test-bin-b","scope":"user"}]}})";
}

// The install directory exists and the manifest names it, but nothing is installed there yet.
TC(handoff_none_when_installpath_has_no_binary) {
  const SandboxHome home = make_sandbox();
  const fs::path empty_install_dir = home.path() / "empty_install_dir";
  fs::create_directories(empty_install_dir);
  platform::replace_file(manifest_file(home), write_manifest(empty_install_dir));
  const RunResult result = harness::step(
      "failed to run vorn list", [&] { return vorn_command(home.path()).arg("list").run(); });
  harness::require_eq(result.code(), 0);
  const std::string stderr_text = result.stderr_text();
  if (contains(stderr_text, "HANDOFF:")) {
    fail("no HANDOFF marker expected when installPath has no vorn.exe, got: " + stderr_text);
  }
}

// Trampoline: a newer copy installed where the manifest points takes over, unless guarded.

// Copies the messenger under test into `dir`, under its own file name, and returns the copy.
// The platform's copy keeps the new file out of the children that other tests start meanwhile,
// so that it can be executed at once.
fs::path stage_binary(const fs::path& dir) {
  const fs::path destination = dir / vorn_file_name;
  harness::step("failed to copy test binary", [&] { platform::copy_file(vorn_bin, destination); });
  return destination;
}

// A part of a path as a value that may be missing: a path without a parent or a file name has
// none, and the checks report that as a missing value instead of testing an empty text.
std::optional<fs::path> present(const fs::path& part) {
  return part.empty() ? std::nullopt : std::optional<fs::path>(part);
}

// The handoff itself: a newer copy of the messenger, `binary_b`, takes over.
TC(trampoline_forwards_to_new_binary) {
  // The messenger started from VORN_BIN finds `binary_b` through the manifest, sees that it is
  // another file than its own, says so on standard error and hands over to it. Whatever
  // `whoami` then does in `binary_b` is fine: the test is about who ran it.
  //
  // `binary_b` is a byte-for-byte copy of the messenger under test, so only its path tells the
  // two apart: the same-file test must not be fooled by equal contents, and the marker must say
  // where control went.
  //
  // `install_dir` is a temporary directory of its own, apart from the home, as a real install
  // is: the messenger can only find it through the manifest. The home is made first, so that
  // it is removed last.
  const SandboxHome home = make_sandbox();
  const platform::TempDir install_dir("vorn-install-");
  const fs::path binary_b = stage_binary(install_dir.path());
  platform::replace_file(manifest_file(home), write_manifest(install_dir.path()));

  const RunResult result = harness::step(
      "failed to run vorn whoami", [&] { return vorn_command(home.path()).arg("whoami").run(); });
  const std::string stderr_text = result.stderr_text();
  const std::string stdout_text = result.stdout_text();

  // The marker is the only proof that the handoff happened: on POSIX the process image is
  // replaced, so nothing else in the output tells the two copies apart. It must stand on
  // standard error; the same text on standard output alone does not count.
  if (!contains(stderr_text, "HANDOFF: trampoline ->")) {
    fail("expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='" +
         stderr_text + "' stdout='" + stdout_text + "'");
  }

  // The marker must name the target, by its file name or else by its directory, as the staging
  // step spelled them. No canonical, long-form or slash-converted variant is tried, and the
  // whole path is not searched as one string: a messenger may print either part, and the
  // directory alone is enough where the file name is shortened. A marker with no path fails.
  const fs::path file_name =
      harness::require_value(present(binary_b.filename()), "binary_b's file name");
  const fs::path directory =
      harness::require_value(present(binary_b.parent_path()), "binary_b's directory");
  if (!contains(stderr_text, platform::path_to_utf8(file_name)) &&
      !contains(stderr_text, platform::path_to_utf8(directory))) {
    fail("HANDOFF marker should reference binary_b's path; got stderr='" + stderr_text + "'");
  }

  // A handoff that was announced and then failed leaves the messenger running as itself. The
  // two failure texts, one a platform, are looked for on standard error only; either fails the
  // test even when the marker and the path are there.
  if (contains(stderr_text, "trampoline exec failed")) {
    fail("trampoline should succeed, stderr: " + stderr_text);
  }
  if (contains(stderr_text, "trampoline spawn failed")) {
    fail("trampoline should succeed, stderr: " + stderr_text);
  }

  // `whoami` in the new copy exits with 0 when the caller has an id and 1 when it has none.
  // Anything else, a run that a signal ended (code -1) included, means the handoff went wrong.
  // This comes last, so that a missing marker is reported as such and not as a bare code.
  if (result.code() != 0 && result.code() != 1) {
    fail("exit code " + std::to_string(result.code()) + " unexpected; stderr: " + stderr_text +
         "; stdout: " + stdout_text);
  }
}

// The loop guard. Every copy that a handoff starts gets ZEMBRA_TRAMPOLINE_GUARD=1, so that it
// does not look at the manifest again: without it, a copy that the manifest names would keep
// handing over to itself, or two copies would hand over to each other for ever.
//
// The setup is the one that makes the previous test hand over, step for step, so the guard
// alone must stop the handoff here. There is no control run without the guard: the previous
// test is that control. "--help" needs no listener and no id, and its banner proves that the
// command ran in the process that was started.
//
// The guard is a variable of the environment, not an argument, because a handoff passes the
// arguments on unchanged: the new copy must see exactly the command line that was typed, and
// only the environment can carry the mark across the exec. That is also why the guarded copy
// must not even look: a messenger that ignored the guard would hand over to `binary_b`, which,
// started with the guard, would print the banner and exit 0. The code and the banner alone
// would then pass, which is why the marker and the word are checked as well.
//
// In the field a missing guard shows as a messenger that never gets to its command: each copy
// hands over to the next, which reads the same manifest and hands over again, and the user sees
// a screenful of markers, or a process table that fills up on Windows, where every copy waits
// for its child. The test keeps that from ever reaching a user.
//
// The guard is set on this one child: the test process's own environment never changes, so
// the tests that must hand over, running at the same time, still do. The messenger itself must
// pass the guard on to the copy it starts, which is what the previous test's run relies on
// when `binary_b` reads the same manifest.
TC(trampoline_guard_breaks_infinite_loop) {
  const SandboxHome home = make_sandbox();  // made first, so that it is removed last
  const platform::TempDir install_dir("vorn-install-");
  const fs::path binary_b = stage_binary(install_dir.path());
  platform::replace_file(manifest_file(home), write_manifest(install_dir.path()));

  // `binary_b` is staged and named, and must stay unused: a guarded run never even reads the
  // manifest, so a broken manifest could not change its outcome either.
  const RunResult result = harness::step("failed to run vorn --help", [&] {
    return vorn_command(home.path()).env("ZEMBRA_TRAMPOLINE_GUARD", "1").arg("--help").run();
  });
  const std::string stderr_text = result.stderr_text();
  const std::string stdout_text = result.stdout_text();

  // The code comes first: a guarded run that still tried to hand over and failed, or that
  // crashed, is reported by its code, whatever it printed. Help exits with 0 by convention, and
  // a wrapper that asks for it must be able to rely on that.
  harness::require_eq(result.code(), 0);

  // The banner may stand on either stream: the two texts are joined with one line feed.
  if (!contains(stdout_text + "\n" + stderr_text, "Carrier vorn messaging")) {
    fail("expected help banner, got stdout='" + stdout_text + "' stderr='" + stderr_text + "'");
  }

  // No marker, and not even the word: an attempted and failed handoff ("trampoline exec
  // failed") must be caught as well. On standard output the word is allowed, and the match is
  // case-sensitive, so a help text that speaks of a "Trampoline" does not trip it.
  if (contains(stderr_text, "HANDOFF: trampoline ->")) {
    fail("HANDOFF marker must not appear when guard is set, got stderr: " + stderr_text);
  }
  if (contains(stderr_text, "trampoline")) {
    fail("trampoline should be guarded, got stderr: " + stderr_text);
  }
}

// Handoff child: a copy started by a handoff skips the duplicate guard and keeps the inbox.
//
// When a listener hands over, the new copy starts while the old one is still alive and still
// registered: it is, after all, the old one's child. The duplicate guard would then refuse the
// id, so VORN_HANDOFF_CHILD=1 marks the new copy as the one taking the registration over. And
// because the relay drops "--setup" from the arguments, the new copy must not start the
// listener afresh: messages waiting in the inbox stay where they are.
//
// No real handoff happens in these tests: the homes have no manifest, and the tests set the
// marker themselves. The listener they seed names this test process as its owner, a process
// that is certainly alive for as long as the test runs.
//
// Every listener seeded by this executable therefore names the same pid, also in tests that run
// at the same time; the messenger decides from that pid alone whether the listener is live, and
// none of these tests ends the process it names. The record's other values are fixed texts, so
// a messenger that read the start time or the session would see the same values every run.
//
// What a handoff child may do besides is not looked at: it may deliver what it finds, refresh
// the record, and mark it stopped when it ends. The tests look at the duplicate text, the exit
// code and the two message files, nothing else. To run just these two tests, pass the filter
// "handoff_child" to this executable.

// The record of a listener for `id` whose owner is the process `pid`. The id stands between the
// quotes as given, without JSON escaping; the pid is plain decimal digits. The start time and
// the session are fixed texts: liveness is the pid's business alone, never the record's age.
std::string listener_record(std::string_view id, std::uint32_t pid) {
  return R"({"vorn_id":")" + std::string(id) +
         R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" + std::to_string(pid) +
         R"(,"session_id":"test","state":"listener"})";
}

// Makes `home` hold a listener for `id` that looks alive, and returns its directory:
//   .zembra/vornery/{id}/inbox      an empty directory (what is already there stays)
//   .zembra/vornery/{id}/ready      an empty file
//   .zembra/vornery/{id}/info.json  the listener's record, naming this process as its owner
// The id goes into the path (as UTF-8) and the record as given. Seeding the same
// id again in one home rewrites `ready` and the record and keeps what the inbox holds. The
// record is one line, no blanks, no line break at the end:
//   {"vorn_id":"{id}","started":"2026-04-19T00:00:00Z","mode":"listen","pid":{pid},
//    "session_id":"test","state":"listener"}
fs::path seed_live_listener(const fs::path& home, std::string_view id) {
  const fs::path listener = home / ".zembra" / "vornery" / platform::path_from_utf8(id);
  fs::create_directories(listener / "inbox");
  platform::replace_file(listener / "ready", "");
  platform::replace_file(listener / "info.json", listener_record(id, platform::current_process_id()));
  return listener;
}

// A seeded listener with the same id as a poll that starts while it lives: the guard's case.
// The test makes two runs of the same poll, each in a sandbox of its own: a control run without
// the handoff-child marker, which must be refused as a duplicate, and a bypass run with it,
// which must not be. Both use the six arguments that a relay would pass on (no "--setup"), and
// the same id, so the marker is the only difference between them. A failed control run ends
// the test before the bypass run starts, since the bypass would then prove nothing. With
// "--once", a child that got past the guard ends at its first pulse, two seconds in, so neither
// run waits long.
//
// The two homes stay apart so that nothing the control run wrote (a stopped record, say, or a
// removed `ready`) can make the bypass run pass for the wrong reason: each run meets a listener
// exactly as the fixture left it.
//
// A real relay also sets the loop guard on the child. These runs leave it unset: the homes
// have no manifest, so the start-up check finds nothing to do either way, and the marker
// stays the only switch the test turns. Nothing else is added to the environment, and nothing
// inherited is taken away: a test process that itself ran with the marker would fail here,
// at the control run.
TC(handoff_child_env_bypasses_duplicate_guard) {
  // One id for both runs: a guard keyed on anything else (the home, the pid) would show here as
  // a control run that is let through. The id is plain, so it is a valid path component and
  // needs no escaping in the record.
  const std::string_view id = "dup-bypass-test";

  // The control run proves that the guard fires on this fixture (this test process, named in
  // the record, is alive): without it, a messenger that
  // never reports duplicates would pass the bypass check below for the wrong reason.
  // "DUPLICATE:" may stand anywhere on standard error, and it is looked for before the exit
  // code, so a messenger that exits 1 for another reason is reported by what it failed to say.
  const SandboxHome control_home = make_sandbox();
  seed_live_listener(control_home.path(), id);
  const RunResult control = harness::step("failed to run control vorn poll", [&] {
    return vorn_command(control_home.path())
        .args({"poll", id, "listen", "--once", "--pulse-interval", "2"})
        .run();
  });
  const std::string control_stderr = control.stderr_text();
  if (!contains(control_stderr, "DUPLICATE:")) {
    fail("control run must emit DUPLICATE (validates guard works); got: " + control_stderr);
  }
  harness::require_eq(control.code(), 1, "control run must exit 1 on DUPLICATE");

  // The bypass run: a second, fresh home seeded the same way (the control home stays as it is),
  // and the handoff-child marker. Any exit code but 1 passes: the child goes on to listen and
  // may end however its poll ends.
  const SandboxHome fix_home = make_sandbox();
  seed_live_listener(fix_home.path(), id);

  const RunResult fix = harness::step("failed to run fix vorn poll", [&] {
    return vorn_command(fix_home.path())
        .env("VORN_HANDOFF_CHILD", "1")
        .args({"poll", id, "listen", "--once", "--pulse-interval", "2"})
        .run();
  });
  const std::string fix_stderr = fix.stderr_text();

  // The marker must lift the guard entirely: not even the text may appear, whatever the child
  // does afterwards, since a wrapper that reads "DUPLICATE:" gives up on the listener.
  if (contains(fix_stderr, "DUPLICATE:")) {
    fail("with VORN_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + fix_stderr);
  }
  // And the child must not fail as a duplicate in other words: exit code 1 is the guard's.
  harness::require_ne(fix.code(), 1,
                      "with bypass, exit must not be 1 (DUPLICATE); got code=" +
                          std::to_string(fix.code()) + " stderr=" + fix_stderr);
}

// Two messages wait in the inbox of a live listener when the handoff child starts. It may read
// them, deliver them and even rewrite them, but both files must still be in the inbox when it
// ends: deleting them, or moving them out of the inbox, loses messages that the old copy never
// delivered. A file counts as there when its metadata can be read; contents are not compared.
//
// The failure messages tie a lost message to the one thing that makes a child start afresh:
// "--setup" among its arguments. A relay drops it, so a child that wipes the inbox anyway
// starts afresh on its own, and that is the fault this test names. The child may end with any
// code but 1, as in the previous test. Both files are written before the run, in this order,
// with no line break at the end, as a sender would leave them.
TC(handoff_child_does_not_wipe_inbox) {
  const std::string_view id = "inbox-preserve-test";
  const SandboxHome home = make_sandbox();
  const fs::path inbox = seed_live_listener(home.path(), id) / "inbox";
  platform::replace_file(inbox / "foo.msg", "hello from foo");
  platform::replace_file(inbox / "bar.msg", "hello from bar");

  // The poll a relay starts: the handoff-child marker, and no "--setup".
  const RunResult result = harness::step("failed to run vorn poll", [&] {
    return vorn_command(home.path())
        .env("VORN_HANDOFF_CHILD", "1")
        .args({"poll", id, "listen", "--once", "--pulse-interval", "2"})
        .run();
  });

  // The exit code first, so that a bypass that failed is reported as such, even when both
  // messages survived it.
  harness::require_ne(
      result.code(), 1,
      "exit code must not be 1 \u2014 bypass may have failed; stderr: " + result.stderr_text());

  // Then each message, in the order they were written. A message that is still there but was
  // rewritten passes: delivery may mark a message as read, it may not take it away. Moving a
  // message to an archive counts as taking it away, because the old copy's reader looks for it
  // in the inbox.
  std::error_code ignored;
  if (!fs::exists(inbox / "foo.msg", ignored)) {
    fail("inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
  }
  if (!fs::exists(inbox / "bar.msg", ignored)) {
    fail("inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
  }
}

// Under a wrapper: a pending handoff is deferred to the wrapper with exit code 2.
//
// A wrapper (the host's supervisor of a listener) sets VORN_UNDER_WRAPPER=1 and restarts the
// listener on exit code 2, on whatever binary the manifest then names. So a listener that finds
// a handoff pending must not relay to the new binary itself: it prints the defer tag on
// standard error and exits with 2, and the wrapper does the rest: it restarts the listener on
// the new binary.
//
// The run sets the loop guard too, so the start-up trampoline stays out of the way and the
// poll command's own handoff check is what the test sees.
//
// The pulse interval is five seconds, longer than the other polls': the handoff check belongs
// before listening, so a listener that deferred only at its first pulse would still pass, but
// late. The test does not time it; it only asks for the tag and the code.
TC(under_wrapper_env_causes_exit_2_and_defer_tag) {
  const std::string_view id = "under-wrap-defer-test";

  // The install directory comes first here, since the home is made with the manifest that
  // names it. The home is still removed last: it is declared first and filled in afterwards.
  std::optional<SandboxHome> home;
  const platform::TempDir install_dir("vorn-install-");
  const fs::path binary_b = stage_binary(install_dir.path());
  home.emplace(make_sandbox(write_manifest(install_dir.path())));

  // The wrapper's switch, and the loop guard that keeps the start-up trampoline out of the
  // way. Seven arguments: the pulse interval's value is the last one, and nothing stands
  // between "--psyche" and "--pulse-interval". The staged `binary_b` is never started: the
  // messenger must defer to the wrapper, not run the new copy itself, so a relay to it fails
  // the test below.
  const RunResult result = harness::step("failed to run vorn poll", [&] {
    return vorn_command(home->path())
        .env("VORN_UNDER_WRAPPER", "1")
        .env("ZEMBRA_TRAMPOLINE_GUARD", "1")
        .args({"poll", id, "listen", "--once", "--psyche", "--pulse-interval", "5"})
        .run();
  });
  const std::string stderr_text = result.stderr_text();

  // The code first: a run that prints the tag but exits 0 or 1 would leave the wrapper idle,
  // since the code is all a wrapper acts on. Code 2 means nothing else: a messenger that used it
  // for errors too would make a wrapper restart it on a typo.
  harness::require_eq(result.code(), 2,
                      "exit code must be 2 for HANDOFF_DEFER; stderr='" + stderr_text +
                          "' stdout='" + result.stdout_text() + "'");

  // The tag names the listener right after the colon, with no blank; the wrapper reads it on
  // standard error, so a tag on standard output alone fails too.
  const std::string tag = "HANDOFF_DEFER:" + std::string(id);
  if (!contains(stderr_text, tag)) fail("stderr must contain '" + tag + "'; got: " + stderr_text);

  // The relay marker of this id means the listener relayed after all, with the wrapper still
  // waiting on it: two listeners would then serve one id. Other handoff text, such as the
  // trampoline's "HANDOFF: trampoline ->", does not fail the test, and neither does the
  // marker of another id. The marker is formed here, for this one search.
  if (contains(stderr_text, "HANDOFF:" + std::string(id) + " target=")) {
    fail("stderr must NOT contain stdio-relay 'HANDOFF:" + std::string(id) +
         " target='; got: " + stderr_text);
  }
}

// Under a wrapper with nothing pending, poll behaves as it always does: with --psyche it prints
// PULSE_TRIGGER at its first pulse, two seconds in, and with --once it then exits with 0. The
// wrapper switch alone must never produce a defer tag. The loop guard is not set, so the
// start-up trampoline runs its ordinary check, and finds no manifest.
//
// This is the defer test's control: the same switch and the same kind of poll, with the handoff
// taken away. A messenger that deferred whenever it ran under a wrapper would pass the defer
// test and fail this one, and a wrapper would restart it for ever. The inbox of the listener is
// empty, so its first pulse is what ends the run, two seconds in; the listener's directory is
// made by the messenger itself, since the home has none. The first check is the code, with the
// whole of both streams in its message, since a listener that fails to start says why on one
// of them. The short pulse interval keeps the run to about two seconds, and with --once the
// listener ends on that first pulse.
TC(under_wrapper_env_without_handoff_polls_normally) {
  const std::string_view id = "under-wrap-no-handoff-test";
  const SandboxHome home = make_sandbox();

  // The wrapper's switch alone, with the same seven arguments as the defer test, save the id
  // and the pulse interval. No install directory and no manifest: nothing is pending.
  const RunResult result = harness::step("failed to run vorn poll", [&] {
    return vorn_command(home.path())
        .env("VORN_UNDER_WRAPPER", "1")
        .args({"poll", id, "listen", "--once", "--psyche", "--pulse-interval", "2"})
        .run();
  });
  const std::string stderr_text = result.stderr_text();
  const std::string stdout_text = result.stdout_text();
  harness::require_eq(result.code(), 0,
                      "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='" + stderr_text +
                          "' stdout='" + stdout_text + "'");

  // The pulse is for the reader of standard output, the host that drives the listener; on
  // standard error it does not count. "PULSE_TRIGGER" may stand anywhere in the text.
  if (!contains(stdout_text, "PULSE_TRIGGER")) {
    fail("stdout must contain PULSE_TRIGGER; got: " + stdout_text);
  }

  // Any defer tag on standard error fails, whatever follows the colon; on standard output, or
  // without the colon, the word does not. A wrapper would act on the tag and restart a listener
  // that had nothing to hand over to.
  if (contains(stderr_text, "HANDOFF_DEFER:")) {
    fail("stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: " + stderr_text);
  }
}

// Pass-through, last: the manifest names the directory the messenger under test runs from, so
// the target is the running executable itself. Handing over to itself would loop (or, with the
// guard, run everything twice), so there must be no trampoline marker. Other "HANDOFF:" text is
// allowed here. The directory is only read: nothing is written next to VORN_BIN.
//
// The messenger must find out that the target is itself by asking the file system, not by
// comparing texts: the manifest spells the directory as this test does, while the messenger
// knows its own path from the system, and the two spellings may differ (a link, a relative
// part, a different case on Windows). The same-file test of the handoff library settles it.

TC(handoff_none_when_installpath_points_to_same_binary) {
  const SandboxHome home = make_sandbox();
  const fs::path install_dir =
      harness::require_value(present(vorn_bin.parent_path()), "VORN_BIN's directory");
  std::error_code ignored;  // without a messenger there, the test would pass for the wrong reason
  if (!fs::exists(install_dir / vorn_file_name, ignored)) {
    fail("expected vorn.exe in install_dir for this test");
  }
  platform::replace_file(manifest_file(home), write_manifest(install_dir));
  const RunResult result = harness::step(
      "failed to run vorn list", [&] { return vorn_command(home.path()).arg("list").run(); });
  const std::string stderr_text = result.stderr_text();
  harness::require_eq(result.code(), 0);
  if (contains(stderr_text, "HANDOFF: trampoline ->")) {
    fail("HANDOFF marker must not appear when target == current_exe, got: " + stderr_text);
  }
}

// The registry: every row, in byte order of the names.
constexpr harness::TestDescriptor kRegistry[] = {
    extract_from_missing_plugin_row,
    extract_from_valid_manifest_row,
    handoff_child_does_not_wipe_inbox_row,
    handoff_child_env_bypasses_duplicate_guard_row,
    handoff_none_when_installpath_has_no_binary_row,
    handoff_none_when_installpath_points_to_same_binary_row,
    handoff_none_when_manifest_malformed_passes_through_row,
    handoff_none_when_manifest_missing_passes_through_row,
    handoff_none_when_zembra_varnet_missing_row,
    is_same_file_literal_path_equality_row,
    is_same_file_nonexistent_pair_returns_false_row,
    trampoline_forwards_to_new_binary_row,
    trampoline_guard_breaks_infinite_loop_row,
    under_wrapper_env_causes_exit_2_and_defer_tag_row,
    under_wrapper_env_without_handoff_polls_normally_row,
};

#ifndef HANDOFF_INTEGRATION_NO_MAIN
int main() { harness::run_tests(kRegistry, std::size(kRegistry)); }
#endif
