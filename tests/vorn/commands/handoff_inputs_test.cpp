// Host files the handoff cannot use. A host manifest or an install target that is broken in some
// way is passed over, at once: the command goes on with this copy, and nothing on disk changes.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"

using vorn_test::ConcurrentRun;
using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;

namespace {

// Every entry under `dir` with its type, size and time of change: equal snapshots mean the
// tree was left alone.
std::vector<std::string> snapshot(const std::filesystem::path& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const auto status = entry.symlink_status();
    auto line = platform::path_to_utf8(entry.path().lexically_relative(dir)) + " type " +
                std::to_string(static_cast<int>(status.type()));
    if (status.type() == std::filesystem::file_type::regular) {
      line += " size " + std::to_string(entry.file_size()) + " changed " +
              std::to_string(entry.last_write_time().time_since_epoch().count());
    }
    entries.push_back(std::move(line));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::filesystem::path manifest_file(const Sandbox& sandbox) {
  return sandbox.home() / ".deziro" / "plugins" / "installed_plugins.json";
}

// Runs `list` with the host's files as `prepare` left them and checks that it ran on with this
// copy (saying `says` when that is set, or else naming no handoff) and changed nothing in
// `watched`.
void require_passed_over(const Sandbox& sandbox, const std::vector<std::filesystem::path>& watched,
                         const std::string& name, const char* says) {
  std::vector<std::vector<std::string>> before;
  for (const auto& dir : watched) before.push_back(snapshot(dir));
  const auto run = sandbox.run({"list"});
  const auto context = name + ": " + run.describe();
  harness::require_eq(run.code, 0, context);
  require_contains(run.err, "No vorns.", context);
  if (says) {
    require_contains(run.err, says, context);
  } else {
    require_lacks(run.err, "HANDOFF", context);
  }
  for (std::size_t i = 0; i < watched.size(); ++i) {
    const auto after = snapshot(watched[i]);
    std::vector<std::string> changed;
    std::set_symmetric_difference(before[i].begin(), before[i].end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    for (const auto& entry : changed) harness::fail(name + ": changed on disk: " + entry);
  }
}

// Bytes with no structure, the same in every run.
std::string noise(std::size_t size) {
  std::mt19937 bits{19};
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(1 + bits() % 255);
  return bytes;
}

}  // namespace

HARNESS_TEST(manifests_the_messenger_cannot_use_are_passed_over_and_change_nothing) {
  struct Case {
    const char* name;
    std::function<void(const Sandbox&)> write;
  };
  const auto text = [](std::string manifest) {
    return [manifest](const Sandbox& s) { s.write_manifest_text(manifest); };
  };
  const Case cases[] = {
      {"empty", text("")},
      {"cut short", text(R"({"plugins":{"zembra@varnet":[{"installPath":"/us)")},
      {"random bytes", text(noise(4096))},
      {"an array", text("[1,2,3]")},
      {"plugins a text", text(R"({"plugins":"zembra@varnet"})")},
      {"records an object", text(R"({"plugins":{"zembra@varnet":{"installPath":"/"}}})")},
      {"no records", text(R"({"plugins":{"zembra@varnet":[]}})")},
      {"nested a million deep", text(std::string(1'000'000, '['))},
      {"a directory",
       [](const Sandbox& s) { std::filesystem::create_directories(manifest_file(s)); }},
      // Beyond the size a manifest may have, even one that names a real copy is not read.
      {"larger than a manifest may be",
       [](const Sandbox& s) {
         const auto install = s.home() / "install";
         std::filesystem::create_directories(install);
         vorn_test::stage_vorn(install);
         s.write_manifest(install);
         auto manifest = vorn_test::read_text(manifest_file(s));
         manifest.insert(1, R"("padding":")" + std::string(2 << 20, 'x') + R"(",)");
         s.write_manifest_text(manifest);
       }},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    c.write(sandbox);
    require_passed_over(sandbox, {sandbox.home()}, c.name, nullptr);
  }
}

HARNESS_TEST(install_targets_that_cannot_run_are_passed_over_and_change_nothing) {
  struct Case {
    const char* name;
    // Prepares the install directory; returns the install path the manifest names.
    std::function<std::filesystem::path(const std::filesystem::path&)> install;
    const char* says;
  };
  const auto target_in = [](const std::filesystem::path& dir) {
    return dir / vorn_test::vorn_exe().filename();
  };
  std::vector<Case> cases = {
      {"a directory",
       [&](const std::filesystem::path& dir) {
         std::filesystem::create_directory(target_in(dir));
         return dir;
       },
       nullptr},
      {"an install path that is a file",
       [](const std::filesystem::path& dir) {
         vorn_test::write_text(dir / "file", "");
         return dir / "file";
       },
       nullptr},
  };
#ifndef _WIN32
  cases.push_back({"a dangling link",
                   [&](const std::filesystem::path& dir) {
                     std::filesystem::create_symlink(dir / "gone", target_in(dir));
                     return dir;
                   },
                   nullptr});
  // A regular file is taken at its word: the handoff is tried, fails, and this copy goes on.
  cases.push_back({"not executable",
                   [&](const std::filesystem::path& dir) {
                     vorn_test::stage_vorn(dir);
                     std::filesystem::permissions(
                         target_in(dir),
                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                     return dir;
                   },
                   "trampoline exec failed"});
#endif
  for (const auto& c : cases) {
    Sandbox sandbox;
    platform::TempDir install{"vorn-install-"};
    sandbox.write_manifest(c.install(install.path()));
    require_passed_over(sandbox, {sandbox.home(), install.path()}, c.name, c.says);
  }
}

#ifndef _WIN32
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
#endif
