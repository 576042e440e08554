#pragma once
// A throw-away home for one messenger test, and runs of the built messenger bound to it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "platform/temp_dir.hpp"
#include "support/messenger_home.hpp"

namespace vorn_test {

using EnvList = test_support::EnvList;

/// A finished run: the exit code (-1 without one) and both streams as UTF-8 text.
struct Run {
  int code = -1;
  std::string out;
  std::string err;

  /// "code=.. stdout='..' stderr='..'", for failure messages.
  std::string describe() const;
};

/// A home of its own: HOME, USERPROFILE and ZEMBRA_HOME (home/.zembra) point into it.
class Sandbox {
 public:
  Sandbox();

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path plugin_home() const { return test_support::plugin_home(home()); }
  std::filesystem::path listener_dir(std::string_view id) const;

  /// Runs the built messenger with `args` and `env` on top of the sandbox's variables.
  Run run(std::vector<std::string> args, EnvList env = {}) const;

  /// Writes the host manifest text.
  void write_manifest_text(std::string_view text) const;
  /// Writes a host manifest whose messenger plugin has the install path `install_path`.
  void write_manifest(std::string_view install_path) const;
  void write_manifest(const std::filesystem::path& install_dir) const;

  /// Makes a listener directory that looks like a running listener owned by this test process.
  std::filesystem::path seed_live_listener(std::string_view id) const;

 private:
  platform::TempDir dir_;
};

/// A run on a thread of its own, for runs that last while the test acts: the messenger in a
/// sandbox, or any other run that gives a Run. A run that throws leaves its message in `err`.
class ConcurrentRun {
 public:
  explicit ConcurrentRun(std::function<Run()> run);
  ConcurrentRun(const Sandbox& sandbox, std::vector<std::string> args, EnvList env = {});

  bool done() const { return done_; }

  /// Waits (bounded, so that a run that never ends fails the test) and returns the run; again
  /// and again once it ended.
  const Run& finish(const char* what);

 private:
  Run run_;
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

/// Runs `script` with /bin/sh (POSIX only) in the sandbox's HOME and ZEMBRA_HOME, with the
/// built messenger as "$1" and `args` as "$2" on: for what only a shell sets up (closed or
/// redirected streams, pipes).
Run run_with_shell(const Sandbox& sandbox, const std::string& script,
                   const std::vector<std::string>& args = {});

/// The built messenger.
std::filesystem::path vorn_exe();

/// Copies the built messenger into `dir` under its own file name; returns the copy's path.
std::filesystem::path stage_vorn(const std::filesystem::path& dir);

/// Writes `bytes` to `path` (test setup; not atomic).
void write_text(const std::filesystem::path& path, std::string_view bytes);

/// Makes a FIFO at `path` with the system's mkfifo (POSIX only); whether that worked.
bool make_fifo(const std::filesystem::path& path);

/// The whole content of `path`; fails the test when it cannot be read.
std::string read_text(const std::filesystem::path& path,
                      std::source_location where = std::source_location::current());

/// The "pid" of the listener record at `record`; fails the test when it has none.
std::uint64_t recorded_pid(const std::filesystem::path& record);

/// The regular files directly in `dir`, sorted by name; none when it does not exist.
std::vector<std::string> file_names(const std::filesystem::path& dir);

/// Everything under `dir`, by path relative to it: each entry's kind, modification time and,
/// for a file, its bytes. Two are equal when nothing there was made, changed or removed.
using DirectorySnapshot = std::map<std::string, std::string>;
DirectorySnapshot snapshot(const std::filesystem::path& dir);

/// Fails the test, showing both, when `dir` is no longer as `before` saw it.
void require_unchanged(const DirectorySnapshot& before, const std::filesystem::path& dir,
                       std::string_view what,
                       std::source_location where = std::source_location::current());

/// One message as poll prints it.
struct Delivery {
  std::string name;
  std::string body;
};

/// What a poll printed: its messages in order, the number of PULSE_TRIGGER lines, and whether
/// the output ends part-way through a frame (which only a listener killed while it wrote
/// leaves, so only Ending::may_be_cut accepts it).
struct PollOutput {
  std::vector<Delivery> messages;
  int pulses = 0;
  bool cut = false;
};
enum class Ending { whole, may_be_cut };
/// Fails the test when the output does not follow the framing.
PollOutput parse_poll_output(std::string_view out, Ending ending = Ending::whole);

// The harness's text checks, which report the caller's line.
using harness::require_contains;
using harness::require_lacks;

}  // namespace vorn_test
