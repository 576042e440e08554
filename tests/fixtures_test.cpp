// The integration suite's fixtures and registry. The fixtures live beside the tests in
// handoff_integration.cpp, so this suite compiles that file in, without its main.

#define HANDOFF_INTEGRATION_NO_MAIN
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "handoff_integration.cpp"
#include "support/failing_reads.hpp"
#include "support/files.hpp"

namespace {

using test_support::read_file;

// A missing path gives false instead of an exception, because the directory test runs before an
// iterator is opened. A default-constructed iterator is the end iterator, so equality means that
// there are no entries.
bool is_empty_directory(const fs::path& dir) {
  return fs::is_directory(dir) && fs::directory_iterator(dir) == fs::directory_iterator();
}

// What a failing step reports: the message of the TestFailure it throws.
template <typename F>
std::string failure_of(F&& action) {
  try {
    action();
  } catch (const harness::TestFailure& failure) {
    // Another exception type is not caught here and passes through to the calling test.
    return failure.message();
  }
  // An action that succeeds yields this text instead of a message, so a caller's check on the
  // message fails without a separate test for success.
  return "(no failure)";
}

}  // namespace

HARNESS_TEST(sandbox_holds_exactly_the_host_configuration) {
  const SandboxHome home = make_sandbox();
  const fs::path deziro = home.path() / ".deziro";
  HARNESS_REQUIRE(is_empty_directory(deziro / "plugins"));
  harness::require_eq(read_file(deziro / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  HARNESS_REQUIRE(!fs::exists(home.path() / ".zembra"));

  // Directory iteration has no fixed order, so the paths are collected in a set. They are
  // relative, because the home's own name varies, and generic, so that they have forward slashes
  // on Windows too.
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    entries.insert(fs::relative(entry.path(), home.path()).generic_string());
  }
  const std::set<std::string> layout = {".deziro", ".deziro/plugins", ".deziro/settings.json",
                                        ".deziro/LIVE_AGENT_IDS.json"};
  // Equality of the sets catches an unexpected entry as well as a missing one.
  HARNESS_REQUIRE(entries == layout);

  // The settings name the messenger twice, the same way, with forward slashes only.
  const std::string settings = read_file(deziro / "settings.json");
  // This looks at the raw text, before parsing: an escaped backslash in JSON is itself written
  // with backslashes, so it would be found here too.
  HARNESS_REQUIRE(settings.find('\\') == std::string::npos);
  const nlohmann::json parsed = nlohmann::json::parse(settings);
  const std::string exe = parsed["env"]["VORN"];
  harness::require_eq(parsed["env"]["LIVE"].get<std::string>(), exe + " live");
  // The parsed values say nothing of key order, blanks or a final line break. Rebuilding the whole
  // text around `exe` pins those as well.
  harness::require_eq(
      settings, R"({"env":{"VORN":")" + exe + R"(","LIVE":")" + exe + R"( live"},"hooks":{}})");
}

HARNESS_TEST(sandbox_writes_the_manifest_byte_for_byte) {
  // One text ends in a line feed and another is not valid UTF-8, so the comparison covers bytes
  // that line-end translation or re-encoding would change.
  for (const std::string_view manifest : {"NOT JSON", "", "{\"a\":1}\n", "\xff\xfe bytes"}) {
    const SandboxHome home = make_sandbox(manifest);
    harness::require_eq(read_file(manifest_file(home)), std::string(manifest));
  }
}

HARNESS_TEST(sandbox_is_removed_with_what_the_messenger_wrote) {
  // Declared outside the block, so that the path is still known after the home's destructor has
  // run at the closing brace.
  fs::path kept;
  {
    const SandboxHome home = make_sandbox();
    kept = home.path();
    const RunResult run =
        vorn_command(home.path())
            .args({"poll", "fixture-test", "listen", "--once", "--pulse-interval", "1"})
            .run();
    harness::require_eq(run.code(), 0, run.stderr_text());
    // Proves that the messenger added files of its own, so the removal checked below covers more
    // than what `make_sandbox` wrote.
    HARNESS_REQUIRE(fs::exists(home.path() / ".zembra" / "vornery" / "fixture-test"));
  }
  HARNESS_REQUIRE(!fs::exists(kept));
}

HARNESS_TEST(run_results_read_codes_and_repair_invalid_text) {
  // A failed command is an ordinary result, not a run error.
  const SandboxHome home = make_sandbox();
  const RunResult failed = vorn_command(home.path()).args({"send", "nobody", "hello"}).run();
  harness::require_eq(failed.code(), 1);

  // No process stands behind this result: it has no exit code, which `code()` reports as -1, and
  // its bytes are set by hand.
  RunResult broken;
  broken.stdout_bytes = "ok \xff\xc3";
  broken.stderr_bytes = "\xe2\x82 PULSE_TRIGGER";
  harness::require_eq(broken.code(), -1);
  // 0xFF can't occur in UTF-8, and 0xC3 is a lead byte whose continuation is missing. Each becomes
  // one U+FFFD, which is EF BF BD in UTF-8.
  harness::require_eq(broken.stdout_text(), "ok \xEF\xBF\xBD\xEF\xBF\xBD");
  // E2 82 is a three-byte sequence cut short after two bytes. Searching for a part leaves open
  // whether it yields one replacement character or two, but the text after it must survive.
  HARNESS_REQUIRE(contains(broken.stderr_text(), "\xEF\xBF\xBD PULSE_TRIGGER"));
}

// A run whose output cannot be read whole fails the step, naming it, the stream and the system's
// error, instead of passing on what little was read.
HARNESS_TEST(run_whose_output_cannot_be_read_fails_its_step_with_the_error) {
  const SandboxHome home = make_sandbox();
  const test_support::FailingOutputReads failing;
  const std::string message = failure_of([&] {
    harness::step("failed to run vorn whoami", [&] {
      return vorn_command(home.path()).env("VORN_ID", "fixture-id").arg("whoami").run();
    });
  });
  const std::string step = "failed to run vorn whoami: read standard output of " +
                           platform::path_to_utf8(vorn_bin) + ": ";
  harness::require(message.starts_with(step) && message.size() > step.size(), message);
}

HARNESS_TEST(command_variables_reach_the_child_only) {
  const SandboxHome home = make_sandbox();
  const RunResult run = vorn_command(home.path()).env("VORN_ID", "fixture-id").arg("whoami").run();
  harness::require_eq(run.code(), 0, run.stderr_text());
  HARNESS_REQUIRE(contains(run.stdout_text(), "fixture-id"));
  // The null check comes first, since a string_view can't be made from a null pointer. A VORN_ID
  // that this process inherited with another value is allowed.
  HARNESS_REQUIRE(std::getenv("VORN_ID") == nullptr ||
                  std::string_view(std::getenv("VORN_ID")) != "fixture-id");
}

HARNESS_TEST(staging_copies_the_messenger_and_replaces_an_older_copy) {
  const platform::TempDir dir("vorn-stage-");
  // With a file already under the target name, the first staging has to overwrite foreign contents
  // and the second has to overwrite a real copy.
  platform::replace_file(dir.path() / vorn_file_name, "an older copy");
  const fs::path first = stage_binary(dir.path());
  const fs::path second = stage_binary(dir.path());
  harness::require_eq(platform::path_to_utf8(first), platform::path_to_utf8(second));
  harness::require_eq(platform::path_to_utf8(first.parent_path()),
                      platform::path_to_utf8(dir.path()));
  HARNESS_REQUIRE(read_file(first) == read_file(vorn_bin));
  // A link to the messenger would also have equal bytes, so the check above can't tell it from a
  // copy; this one can.
  HARNESS_REQUIRE(!handoff::is_same_file(first, vorn_bin));
  // Comparing the whole listing with one path also shows that staging left no temporary file
  // beside the copy.
  std::vector<fs::path> files(fs::directory_iterator(dir.path()), fs::directory_iterator{});
  HARNESS_REQUIRE(files == std::vector<fs::path>{first});
}

HARNESS_TEST(staging_into_a_missing_directory_fails_with_its_message) {
  const platform::TempDir dir("vorn-stage-");
  const std::string message = failure_of([&] { stage_binary(dir.path() / "missing"); });
  // `rfind` with position 0 can match at the start alone, which makes this a prefix test. What
  // follows the colon is left open, as it may differ between systems.
  HARNESS_REQUIRE(message.rfind("failed to copy test binary: ", 0) == 0);
  // Staging must not create the directory in order to succeed.
  HARNESS_REQUIRE(!fs::exists(dir.path() / "missing"));
}

HARNESS_TEST(manifest_text_leads_back_to_its_directory) {
  harness::require_eq(write_manifest("/a/b"),
                      std::string(R"({"version":2,"plugins":{"zembra@varnet":[{"installPath":)"
                                  R"("/a/b","version":"test-bin-b","scope":"user"}]}})"));
  struct Case {
    const char* name;
    const char* dir;
  };
  // Backslashes, quotes and control characters are what JSON has to escape; in the fourth text,
  // `\t` is a tab followed by "here". The last one holds two-byte UTF-8 characters, which must
  // come back unchanged.
  const Case cases[] = {
      {"plain", "/tmp/install dir"},
      {"backslashes", R"(C:\x\y)"},
      {"quote", "/tmp/say \"hi\""},
      {"control character", "/tmp/tab\there"},
      {"non-ASCII", "/tmp/d\xc3\xa9j\xc3\xa0"},
  };
  for (const Case& c : cases) {
    // With exceptions turned off, text that doesn't parse gives a discarded value, which the next
    // check reports. The manifest is a named local because the extracted path is a view into it.
    const nlohmann::json manifest =
        nlohmann::json::parse(write_manifest(platform::path_from_utf8(c.dir)), nullptr, false);
    HARNESS_REQUIRE(!manifest.is_discarded());
    harness::require_eq(handoff::extract_install_path(manifest),
                        std::optional<std::string_view>{c.dir}, c.name);
  }
  // The round trip above would accept any valid escape for a backslash. This pins the written
  // form: C:\x\y stands in the manifest as "C:\\x\\y".
  harness::require_eq(write_manifest(R"(C:\x\y)").find(R"("C:\\x\\y")") != std::string::npos, true,
                      "backslashes are doubled");
}

HARNESS_TEST(seeded_listener_looks_alive_and_keeps_its_inbox) {
  const SandboxHome home = make_sandbox();
  const fs::path listener = seed_live_listener(home.path(), "dup-bypass-test");
  harness::require_eq(
      platform::path_to_utf8(listener),
      platform::path_to_utf8(home.path() / ".zembra" / "vornery" / "dup-bypass-test"));
  HARNESS_REQUIRE(is_empty_directory(listener / "inbox"));
  harness::require_eq(fs::file_size(listener / "ready"), std::uintmax_t{0});
  harness::require_eq(
      read_file(listener / "info.json"),
      R"({"vorn_id":"dup-bypass-test","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
          std::to_string(platform::current_process_id()) +
          R"(,"session_id":"test","state":"listener"})");

  // Both files are changed before the second seeding, so it must show the two rules apart: the
  // inbox message stays, while `ready` goes from five bytes back to none.
  platform::replace_file(listener / "inbox" / "kept.msg", "still here");
  platform::replace_file(listener / "ready", "stale");
  seed_live_listener(home.path(), "dup-bypass-test");
  harness::require_eq(read_file(listener / "inbox" / "kept.msg"), "still here");
  harness::require_eq(fs::file_size(listener / "ready"), std::uintmax_t{0});
}

// The messenger's own suites seed listeners through the shared support library; both stacks
// must leave the same files, so that a test means the same thing in either.
HARNESS_TEST(both_fixture_stacks_seed_the_same_listener) {
  // Two homes keep the stacks apart; in a shared one, the second seeding would overwrite the first
  // and the comparison would prove nothing.
  const SandboxHome ours = make_sandbox();
  const SandboxHome shared = make_sandbox();
  const fs::path a = seed_live_listener(ours.path(), "same-id");
  const fs::path b = test_support::seed_live_listener(shared.path(), "same-id");
  // The homes have different temporary names, so the paths are compared from the home down.
  harness::require_eq(platform::path_to_utf8(fs::relative(a, ours.path())),
                      platform::path_to_utf8(fs::relative(b, shared.path())));
  // The records can match byte for byte only if both stacks name the same pid, which here is that
  // of this test process.
  for (const char* file : {"ready", "info.json"}) {
    harness::require_eq(read_file(a / file), read_file(b / file), file);
  }
  HARNESS_REQUIRE(is_empty_directory(b / "inbox"));
}

// The id names the listener's directory as UTF-8 on every platform, as the messenger reads it
// (a narrow join would take the Windows code page's reading of the bytes).
HARNESS_TEST(seeded_listener_directory_is_named_by_its_utf8_id) {
  for (const std::string_view id : {"plain-id", "caf\u00e9", "\u65e5\u672c.id"}) {
    const SandboxHome home = make_sandbox();
    seed_live_listener(home.path(), id);
    // The parent is listed instead of probing for the expected path: a probe built with the same
    // wrong conversion as the seeding would find the directory and hide the error.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.path() / ".zembra" / "vornery")) {
      names.push_back(platform::path_to_utf8(entry.path().filename()));
    }
    // The count comes before `front()`, which is undefined on an empty vector.
    harness::require_eq(names.size(), std::size_t{1}, id);
    harness::require_eq(names.front(), std::string(id), "the directory of the listener");
  }
}

// The lines of the integration source, as the registry's rows count them.
std::vector<std::string> integration_source_lines() {
  // Index i holds line i + 1 of the source, and `getline` drops the line feed.
  std::vector<std::string> lines;
  std::istringstream source(read_file(fs::path(VORN_SOURCE_DIR) / kSourceFile));
  for (std::string line; std::getline(source, line);) lines.push_back(line);
  return lines;
}

// Every test the source defines has one row, which points at its name where the source has it;
// the rows stand in byte order of their names.
HARNESS_TEST(registry_rows_point_at_their_names) {
  // A definition counts when this text stands at the very start of a line. That leaves out the
  // macro's own `#define` and the comment that describes it.
  constexpr std::string_view kDefinition = "TC(";
  const std::vector<std::string> lines = integration_source_lines();
  // The map sorts its string keys as unsigned bytes, which is the order the registry promises, so
  // the two can be walked side by side.
  std::map<std::string, unsigned, std::less<>> defined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.starts_with(kDefinition) || line.find(')') == line.npos) continue;
    const std::string_view name =
        line.substr(kDefinition.size(), line.find(')') - kDefinition.size());
    // `emplace` refuses a name that is already there, so a second definition of it fails the test
    // here.
    HARNESS_REQUIRE(defined.emplace(name, static_cast<unsigned>(i + 1)).second);
  }
  // Equal counts are checked before the walk, so `next` can't be dereferenced past the end of the
  // map.
  harness::require_eq(std::size(kRegistry), defined.size(), "one row per test in the source");

  auto next = defined.begin();
  for (const harness::TestDescriptor& row : kRegistry) {
    const std::string_view name = row.name;
    harness::require_eq(name, std::string_view(next->first), "rows in byte order of the names");
    harness::require_eq(row.start_line, next->second, row.name);
    // Columns count from 1, so a name after the three characters of "TC(" starts at column 4.
    harness::require_eq(row.start_column, unsigned(kDefinition.size() + 1), row.name);
    harness::require_eq(row.end_line, row.start_line, row.name);
    // The end is one past the last character: is_same_file_literal_path_equality has 34 characters
    // and runs from column 4 to 38.
    harness::require_eq(row.end_column, row.start_column + name.size(), row.name);
    harness::require_eq(row.kind == harness::TestKind::integration, true, row.name);
    harness::require_eq(row.ignored, false, row.name);
    ++next;
  }
}

// Tools and documents outside this repository find the tests by these lines, so a change that
// moves one must be made on purpose.
HARNESS_TEST(test_names_stand_on_their_published_lines) {
  // The test above compares the registry with the source, and both move together when a line is
  // added, so it would still pass. These fixed numbers catch the move: one line inserted between
  // 106 and 115 puts is_same_file_literal_path_equality on 116. Entries follow the registry's name
  // order, not the line order.
  const std::pair<std::string_view, unsigned> published[] = {
      {"extract_from_missing_plugin", 106},
      {"extract_from_valid_manifest", 97},
      {"handoff_child_does_not_wipe_inbox", 499},
      {"handoff_child_env_bypasses_duplicate_guard", 440},
      {"handoff_none_when_installpath_has_no_binary", 220},
      {"handoff_none_when_installpath_points_to_same_binary", 648},
      {"handoff_none_when_manifest_malformed_passes_through", 176},
      {"handoff_none_when_manifest_missing_passes_through", 144},
      {"handoff_none_when_zembra_varnet_missing", 200},
      {"is_same_file_literal_path_equality", 115},
      {"is_same_file_nonexistent_pair_returns_false", 121},
      {"trampoline_forwards_to_new_binary", 252},
      {"trampoline_guard_breaks_infinite_loop", 339},
      {"under_wrapper_env_causes_exit_2_and_defer_tag", 547},
      {"under_wrapper_env_without_handoff_polls_normally", 606},
  };
  // The loop indexes both arrays with one counter, so their sizes must agree first.
  harness::require_eq(std::size(kRegistry), std::size(published), "registry rows");
  for (std::size_t i = 0; i < std::size(kRegistry); ++i) {
    harness::require_eq(std::string_view(kRegistry[i].name), published[i].first, "row order");
    harness::require_eq(kRegistry[i].start_line, published[i].second, kRegistry[i].name);
  }
}
