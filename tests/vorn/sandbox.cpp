/*
 * Launches the built messenger inside a temporary home and turns what it leaves behind (streams,
 * files, listener records) into values that tests can compare. The paths that a Sandbox hands out
 * derive from its home(), and so does the environment of its runs, so the test and the messenger
 * look at the same files. A run ends as a Run, whose `out` can go through parse_poll_output when
 * it came from a poll. ConcurrentRun makes the same call on a second thread, which fills `run_`
 * and then sets `done_`; finish() joins that thread before it hands the result out.
 */
#include "sandbox.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "harness/check.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/files.hpp"
#include "text/utf8.hpp"
#include "text/whole_number.hpp"

namespace vorn_test {

std::string Run::describe() const {
  return "code=" + std::to_string(code) + " stdout='" + out + "' stderr='" + err + "'";
}

// Makes only the directory that holds the manifest, so write_manifest_text has a place to write
// to, while a fresh sandbox still has no manifest of its own.
Sandbox::Sandbox() : dir_("vorn-test-") {
  std::filesystem::create_directories(test_support::manifest_path(home()).parent_path());
}

std::filesystem::path Sandbox::listener_dir(std::string_view id) const {
  return test_support::listener_dir(home(), id);
}

Run Sandbox::run(std::vector<std::string> args, EnvList env) const {
  EnvList all = test_support::home_environment(home());
  // Appended, not merged: a variable that is in both lists stands in `all` twice, the caller's
  // entry last.
  all.insert(all.end(), env.begin(), env.end());
  const platform::ProcessSpec spec{vorn_exe(), std::move(args), std::move(all)};
  const auto result =
      harness::step("failed to run vorn", [&] { return platform::run_captured_whole(spec); });
  // Bytes that are not UTF-8 are replaced instead of failing the run, so a body with such bytes
  // may no longer have the length that its frame states.
  return {result.exit_code.value_or(-1), text::decode_utf8_lossy(result.stdout_bytes),
          text::decode_utf8_lossy(result.stderr_bytes)};
}

void Sandbox::write_manifest_text(std::string_view text) const {
  write_text(test_support::manifest_path(home()), text);
}

void Sandbox::write_manifest(std::string_view install_path) const {
  // The extra pair of braces round the plugin's fields makes them an array of one object:
  // {"plugins":{"zembra@varnet":[{"installPath":"...","version":"test"}]},"version":2}.
  const nlohmann::json manifest = {
      {"version", 2},
      {"plugins", {{"zembra@varnet", {{{"installPath", install_path}, {"version", "test"}}}}}}};
  write_manifest_text(manifest.dump());
}

void Sandbox::write_manifest(const std::filesystem::path& install_dir) const {
  write_manifest(std::string_view{platform::path_to_utf8(install_dir)});
}

std::filesystem::path Sandbox::seed_live_listener(std::string_view id) const {
  return test_support::seed_live_listener(home(), id);
}

// `thread_` is the last member, so `run_` and `done_` exist before the thread starts and outlive
// its join on destruction. After an exception `code` keeps its -1 and cannot pass for a successful
// exit.
ConcurrentRun::ConcurrentRun(std::function<Run()> run)
    : thread_([this, run = std::move(run)] {
        try {
          run_ = run();
        } catch (const std::exception& error) {
          run_.err = error.what();
        }
        done_ = true;
      }) {}

// The sandbox is held by reference and must outlive the thread; `args` and `env` are moved into
// the lambda, so the caller's copies may go.
ConcurrentRun::ConcurrentRun(const Sandbox& sandbox, std::vector<std::string> args, EnvList env)
    : ConcurrentRun([&sandbox, args = std::move(args), env = std::move(env)] {
        return sandbox.run(args, env);
      }) {}

const Run& ConcurrentRun::finish(const char* what) {
  // 1000 sleeps of 10 ms make a limit of about 10 s. Past it the failure leaves `thread_`
  // unjoined, and its destructor still waits, so a test whose run may never end has to end that
  // process itself.
  for (int i = 0; i < 1000 && !done_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done_) harness::fail(std::string{what} + " did not end");
  // Once joined, the thread is not joinable, so a later call goes straight to the stored run.
  if (thread_.joinable()) thread_.join();
  return run_;
}

Run run_with_shell(const Sandbox& sandbox, const std::string& script,
                   const std::vector<std::string>& args) {
  const auto home = platform::path_to_utf8(sandbox.home());
  // With -c, the word after the script becomes "$0"; "sh" fills that place, which puts the
  // messenger in "$1".
  std::vector<std::string> argv{"-c", script, "sh", platform::path_to_utf8(vorn_exe())};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = platform::run_captured_whole(
      {"/bin/sh",
       std::move(argv),
       {{"HOME", home}, {"ZEMBRA_HOME", platform::path_to_utf8(sandbox.plugin_home())}}});
  return {result.exit_code.value_or(-1), result.stdout_bytes, result.stderr_bytes};
}

std::filesystem::path vorn_exe() { return platform::path_from_utf8(VORN_EXE); }

std::filesystem::path stage_vorn(const std::filesystem::path& dir) {
  return test_support::stage_copy(vorn_exe(), dir);
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  platform::replace_file(path, bytes);
}

std::string read_text(const std::filesystem::path& path, std::source_location where) {
  return test_support::read_file(path, where);
}

std::uint64_t recorded_pid(const std::filesystem::path& record) {
  const auto text = read_text(record);
  // Without exceptions, malformed text parses to a discarded value that is no object, so it ends
  // in the failure below, which shows the text.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("pid") || !json["pid"].is_number_unsigned()) {
    harness::fail("no pid in " + platform::path_to_utf8(record) + ": " + text);
  }
  return json["pid"].get<std::uint64_t>();
}

bool make_fifo(const std::filesystem::path& path) {
  return platform::run_captured({"/usr/bin/mkfifo", {platform::path_to_utf8(path)}, {}})
             .exit_code == 0;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code missing;
  // With the error code, a directory that cannot be opened gives the end iterator, and the loop
  // does not run.
  for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
    if (entry.is_regular_file()) names.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  // Directory iteration has no set order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Each round takes one pulse line or one frame off the front. For "MESSAGE a.msg 2\nhi\n", `space`
// is 13 and `line_end` 15, so the name is the 5 characters from 8 on, and `frame_end` is 15 + 1 +
// 2 + 1 = 19, the whole input.
PollOutput parse_poll_output(std::string_view out, Ending ending) {
  PollOutput parsed;
  constexpr std::string_view kFrame = "MESSAGE ";
  constexpr std::string_view kPulse = "PULSE_TRIGGER\n";
  while (!out.empty()) {
    // Tested only between frames: a body is skipped by its size, so a PULSE_TRIGGER line inside
    // one is not counted.
    if (out.starts_with(kPulse)) {
      ++parsed.pulses;
      out.remove_prefix(kPulse.size());
      continue;
    }
    const auto line_end = out.find('\n');
    const auto line = out.substr(0, line_end);
    // The last space parts name from size, so a name may hold spaces itself.
    const auto space = line.rfind(' ');
    // The prefix test comes first because it guarantees a space; `space` above 8 then means that
    // the name is not empty.
    const auto size = line.starts_with(kFrame) && line_end != out.npos && space > kFrame.size()
                          ? text::whole_number<std::size_t>(line.substr(space + 1))
                          : std::nullopt;
    const bool header = size.has_value();
    // A size past the output's end would wrap the sum: the body is not all there.
    const auto frame_end = header && *size < out.size() ? line_end + 1 + *size + 1 : out.npos;
    if (!header || out.size() < frame_end || out[frame_end - 1] != '\n') {
      // Cut means that bytes are missing, not wrong: "MESS" may still become a frame and "stray"
      // cannot. A size of 1 before "hi\n" has all its bytes but no newline where the frame should
      // end, so it fails under either `ending`.
      const bool cut =
          header ? out.size() < frame_end
                 : line_end == out.npos && (out.starts_with(kFrame) || kFrame.starts_with(out) ||
                                            kPulse.starts_with(out));
      if (cut && ending == Ending::may_be_cut) {
        parsed.cut = true;
        break;
      }
      harness::fail("poll output is not framed: '" + std::string{out} + "'");
    }
    parsed.messages.push_back({std::string{line.substr(kFrame.size(), space - kFrame.size())},
                               std::string{out.substr(line_end + 1, *size)}});
    out.remove_prefix(frame_end);
  }
  return parsed;
}

DirectorySnapshot snapshot(const std::filesystem::path& dir) {
  DirectorySnapshot entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const auto status = entry.symlink_status();
    auto& seen = entries[entry.path().lexically_relative(dir).generic_string()];
    seen = std::to_string(static_cast<int>(status.type())) + " " +
           std::to_string(entry.last_write_time().time_since_epoch().count());
    // The status is that of the entry itself, so a symbolic link is not read through and a FIFO,
    // whose opening could block, is not opened.
    if (std::filesystem::is_regular_file(status)) seen += " " + read_text(entry.path());
  }
  return entries;
}

void require_unchanged(const DirectorySnapshot& before, const std::filesystem::path& dir,
                       std::string_view what, std::source_location where) {
  const auto after = snapshot(dir);
  if (after == before) return;
  const auto show = [](const DirectorySnapshot& entries) {
    std::string text;
    for (const auto& [name, seen] : entries) text += "  " + name + ": " + seen + "\n";
    return text;
  };
  harness::fail(std::string{what} + ": " + platform::path_to_utf8(dir) + " changed\nbefore:\n" +
                    show(before) + "after:\n" + show(after),
                where);
}

}  // namespace vorn_test
