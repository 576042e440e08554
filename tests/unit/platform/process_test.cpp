// The child-process runner, driven through the child program in child.cpp. Signals, file modes
// and descriptors are POSIX matters; process_win32_test covers what only Windows has.

#include "platform/process.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_protocol.hpp"
#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "platform/children.hpp"
#include "platform/inherited_process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "support/failing_reads.hpp"
#include "text/utf8.hpp"

namespace {

#ifdef _WIN32
// A Windows command line is UTF-16, so bytes that are not UTF-8 arrive replaced.
constexpr bool kArgumentsAreBytes = false;
#else
// POSIX passes arguments as plain bytes, so even a lone 0xFF must reach the child as it was.
constexpr bool kArgumentsAreBytes = true;
#endif

// Builds the call of the child program: the first argument picks what it does, the rest are its
// operands, and the pairs are laid over the inherited environment.
platform::ProcessSpec child(std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::string>> env = {}) {
  return {VORN_TEST_CHILD, std::move(args), std::move(env)};
}

// A read of the output that fails throws here, so tests that use this helper can rely on the
// captured bytes being whole. The exit code is left for the caller to check.
platform::ProcessResult run(const platform::ProcessSpec& spec) {
  return harness::step("failed to run the child",
                       [&] { return platform::run_captured_whole(spec); });
}

// Runs `action`, which must throw std::system_error with `code`; returns its message.
template <typename Action>
std::string require_system_error(Action action, std::errc code, std::string_view what,
                                 std::source_location where = std::source_location::current()) {
  // Filled from inside the check, as the exception is at hand only there. The source location
  // defaults to the caller's, so a failure points to the test and not to this helper.
  std::string message;
  harness::require_throws<std::system_error>(
      action,
      [&](const std::system_error& error) {
        message = error.what();
        return error.code() == code;
      },
      what, where);
  return message;
}

void require_flood(const std::string& bytes, std::size_t size, int stream) {
  // The size is checked first: lost output is then reported as such, and the loop below stays
  // within the string.
  harness::require_eq(bytes.size(), size, "captured size of stream " + std::to_string(stream));
  for (std::size_t i = 0; i < size; ++i) {
    // The expected byte is worked out from the position and the stream, so no second copy of the
    // data is needed and the message can name the first wrong byte.
    if (bytes[i] != child_protocol::flood_byte(i, stream)) {
      harness::fail("stream " + std::to_string(stream) + " differs at byte " + std::to_string(i));
    }
  }
}

#ifndef _WIN32
// Blocks a signal in the calling thread while the value lives.
class BlockedSignal {
 public:
  // Adds the signal to the thread's mask and saves the mask as it was. The object has to be
  // destroyed on the same thread, since each thread has a mask of its own.
  explicit BlockedSignal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  // A copy would restore the saved mask a second time, possibly after the thread had changed it
  // again.
  BlockedSignal(const BlockedSignal&) = delete;
  BlockedSignal& operator=(const BlockedSignal&) = delete;
  // Puts the whole old mask back instead of unblocking the signal, so a signal that was blocked
  // beforehand stays blocked. Nested objects must therefore end in reverse order.
  ~BlockedSignal() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};
#endif

}  // namespace

HARNESS_TEST(exit_codes_are_results_not_errors) {
  // Runs from success to 255, the highest status an 8-bit POSIX exit code can carry; none of them
  // may throw.
  for (int code : {0, 1, 42, 255}) {
    const auto result = run(child({"exit", std::to_string(code)}));
    harness::require_eq(result.exit_code, std::optional<std::int32_t>(code), "exit code");
  }
}

#ifndef _WIN32
HARNESS_TEST(signalled_child_has_no_exit_code) {
  // A child that inherited this thread's mask would survive SIGTERM.
  const BlockedSignal blocked(SIGTERM);
  // SIGKILL cannot be blocked and ends the child in any case; SIGTERM does so only if the child
  // starts without the mask set above.
  for (int signal : {SIGKILL, SIGTERM}) {
    const auto result = run(child({"signal", std::to_string(signal)}));
    // An empty optional keeps death by a signal apart from every number a program could return
    // itself.
    harness::require_eq(result.exit_code, std::optional<std::int32_t>(),
                        "signal " + std::to_string(signal));
  }
}
#endif

HARNESS_TEST(large_output_on_both_streams_arrives_intact) {
  // 64 MiB on each stream is far more than a pipe holds. A runner that read one stream to its end
  // before turning to the other could leave the child blocked on the full one, and both would wait
  // for ever.
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  const auto result = run(child({"flood", std::to_string(kSize)}));
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0), "exit code");
  require_flood(result.stdout_bytes, kSize, 1);
  require_flood(result.stderr_bytes, kSize, 2);
}

// A read of a child's output that fails keeps what came before it and its error, on each
// stream; run_captured_whole makes the error its own, naming the stream and the program.
HARNESS_TEST(a_failed_read_keeps_the_output_before_it_and_its_error) {
  constexpr std::size_t kSize = 100;
  const platform::ProcessSpec flood = child({"flood", std::to_string(kSize)});
  // Outlives the block below because its error text is needed again for the message expected at
  // the end.
  platform::ProcessResult result;
  {
    // Reads fail only while this object lives. The block ends that before the results are checked,
    // and a second object sets it up again for the next run.
    const test_support::FailingOutputReads failing;
    result =
        harness::step("failed to run the child", [&] { return platform::run_captured(flood); });
  }
  require_flood(result.stdout_bytes, kSize, 1);
  require_flood(result.stderr_bytes, kSize, 2);
  harness::require_eq(result.stdout_error == test_support::FailingOutputReads::kCondition, true,
                      "standard output's error: " + result.stdout_error.message());
  harness::require_eq(result.stderr_error == test_support::FailingOutputReads::kCondition, true,
                      "standard error's error: " + result.stderr_error.message());
  // The child itself did nothing wrong, so its exit code must survive the failed reads.
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0), "exit code");

  const test_support::FailingOutputReads failing;
  const std::string message =
      require_system_error([&] { platform::run_captured_whole(flood); },
                           test_support::FailingOutputReads::kCondition, "run_captured_whole");
  // Both streams fail here, yet the exception reports standard output. The expected text is the
  // step, the program and the system's message, the last taken from the first run.
  harness::require_eq(message, "read standard output of " + platform::path_to_utf8(flood.program) +
                                   ": " + result.stdout_error.message());
}

HARNESS_TEST(stdin_is_at_its_end_at_once) {
  // Were the child given the test's own input, this run could wait on a terminal, and the answer
  // would depend on how the suite was started.
  const auto result = run(child({"stdin"}));
  harness::require_eq(result.stdout_bytes, "0");
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0));
}

HARNESS_TEST(environment_overlay_replaces_inherited_and_adds_new) {
  const char* inherited_path = std::getenv("PATH");
  HARNESS_REQUIRE(inherited_path != nullptr);
  // Copied because the pointer from getenv belongs to the environment, and this value is compared
  // again after several runs.
  const std::string path_before = inherited_path;
  const std::string kNew = "VORN_PLATFORM_TEST_ADDED";
  // The name must be free in our own environment, or finding it in the child would not prove that
  // the overlay added it.
  HARNESS_REQUIRE(std::getenv(kNew.c_str()) == nullptr);

  const auto replaced = run(child({"env", "PATH"}, {{"PATH", "/overlay/bin"}, {kNew, "x"}}));
  harness::require_eq(replaced.stdout_bytes, "1:/overlay/bin", "replaced variable");
  const auto added = run(child({"env", kNew}, {{kNew, "a value = with signs"}}));
  harness::require_eq(added.stdout_bytes, "1:a value = with signs", "added variable");
  // When the overlay names a variable twice, the later pair wins and the earlier one must not
  // reach the child beside it.
  const auto last_wins = run(child({"env", kNew}, {{kNew, "first"}, {kNew, "second"}}));
  harness::require_eq(last_wins.stdout_bytes, "1:second", "variable set twice");
  const auto untouched = run(child({"env", "PATH"}));
  harness::require_eq(untouched.stdout_bytes, "1:" + path_before, "inherited variable");

  // The overlay is meant for the child alone: applying it by changing this process's environment
  // would show in these two checks.
  harness::require_eq(std::string(std::getenv("PATH")), path_before, "our own PATH");
  HARNESS_REQUIRE(std::getenv(kNew.c_str()) == nullptr);
}

HARNESS_TEST(arguments_pass_through_exactly) {
  // The quotes, the trailing backslash and the empty string are what quoting on a Windows command
  // line easily gets wrong. The dollar sign, the star and the newline would be changed if a shell
  // came in between.
  const std::vector<std::string> args = {
      "plain",     "with space", "",  "\"double\"", "'single'",  "back\\slash\\", "ünïcödé ✓",
      "new\nline", "$HOME",      "*", "-x",         "tab\there", "\xFF not utf-8"};
  std::vector<std::string> echo = {"echo"};
  echo.insert(echo.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& arg : args) {
    // Each argument is closed by a NUL, which no argument can contain, so an empty one still shows
    // as a lone NUL and two cannot run together. The parentheses matter: without them only the
    // decoded branch would get its NUL.
    expected += (kArgumentsAreBytes ? arg : text::decode_utf8_lossy(arg)) + '\0';
  }
  harness::require_eq(run(child(echo)).stdout_bytes, expected);
}

HARNESS_TEST(output_that_is_not_utf8_decodes_with_replacements) {
  const auto result = run(child({"invalid-utf8"}));
  // The runner hands over raw bytes and decoding is a separate step. Each stream must keep its
  // readable start and show two replacement characters, with no error for the bad bytes.
  harness::require_eq(text::decode_utf8_lossy(result.stdout_bytes), "out\xEF\xBF\xBD\xEF\xBF\xBD");
  harness::require_eq(text::decode_utf8_lossy(result.stderr_bytes), "err\xEF\xBF\xBD\xEF\xBF\xBD");
}

#ifndef _WIN32
// Windows reports its own error codes: see missing_program_reports_step_and_system_message.
HARNESS_TEST(program_that_cannot_start_is_a_system_error) {
  const std::string missing = "/nonexistent/vorn-platform-test/missing-program";
  const std::string message = require_system_error(
      [&] {
        platform::run_captured({missing, {}, {}});
      },
      std::errc::no_such_file_or_directory, "missing program");
  // The message has to name the step and the program as well as the system's reason, since the
  // code alone does not tell which program was missing.
  harness::require_contains(message, "spawn " + missing);
  harness::require_contains(message, std::generic_category().message(ENOENT));

  const platform::TempDir dir;
  // This file exists but gets no execute permission, so the failure must be told apart from a
  // missing program by its code.
  const auto not_executable = dir.path() / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);
  harness::require_contains(require_system_error(
                                [&] {
                                  platform::run_captured({not_executable, {}, {}});
                                },
                                std::errc::permission_denied, "not executable"),
                            std::generic_category().message(EACCES));

  // The runner that shares our streams has to report a failed start in the same way, and not as an
  // exit code of a child that did not run.
  require_system_error(
      [&] {
        platform::run_inherited({missing, {}, {}});
      },
      std::errc::no_such_file_or_directory, "missing program, inherited streams");
}
#endif

HARNESS_TEST(spec_that_would_be_cut_short_is_refused) {
  // In the platform's NUL-ended strings "a\0b" would arrive as "a", and the name "X=Y" with the
  // value "1" would be read as X with the value "Y=1". Such specs are refused, as is an empty
  // name, because the child would otherwise see something other than what was asked for.
  const std::vector<platform::ProcessSpec> specs = {
      child({"echo", std::string("a\0b", 3)}),
      child({"env", "X"}, {{"X=Y", "1"}}),
      child({"env", "X"}, {{"", "1"}}),
      child({"env", "X"}, {{"X", std::string("1\0", 2)}}),
  };
  for (const auto& spec : specs) {
    require_system_error([&] { platform::run_captured(spec); }, std::errc::invalid_argument,
                         "bad spec");
  }
}

#ifndef _WIN32
HARNESS_TEST(no_descriptor_reaches_the_child_while_threads_spawn) {
  // A descriptor opened without close-on-exec, as a careless library might.
  const int stray = ::open("/dev/null", O_RDONLY);
  // The numbers 0 to 2 are expected in the child. Had one of them been closed here, open would
  // have taken it, and the stray descriptor could not be told from a standard stream.
  HARNESS_REQUIRE(stray > 2);
  constexpr int kThreads = 8;
  constexpr int kRuns = 16;
  // One list per thread, all made before the threads start, so each thread appends to its own
  // without a lock.
  std::vector<std::vector<std::string>> seen(kThreads);
  {
    // The threads join when this vector goes out of scope, so the stray descriptor stays open
    // through all the runs and the lists are read only afterwards.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value, since the loop changes its variable while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRuns; ++i) {
          try {
            seen[t].push_back(platform::run_captured(child({"fds"})).stdout_bytes);
          } catch (const std::exception& error) {
            // An exception must not leave the thread, as that would end the program. Stored as a
            // result, its text fails the comparison below and is shown there.
            seen[t].push_back(error.what());
          }
        }
      });
    }
  }
  ::close(stray);
  for (const auto& runs : seen) {
    // Covers 8 times 16, or 128 runs: the more starts overlap, the better the chance that a
    // descriptor of one run leaks into the child of another.
    for (const auto& fds : runs) harness::require_eq(fds, "0 1 2", "descriptors in the child");
  }
}
#endif

HARNESS_TEST(run_inherited_returns_the_exit_code) {
  const auto run_inherited = [](const platform::ProcessSpec& spec) {
    return harness::step("failed to run the child", [&] { return platform::run_inherited(spec); });
  };
  harness::require_eq(run_inherited(child({"exit", "0"})), 0);
  harness::require_eq(run_inherited(child({"exit", "42"})), 42);
#ifndef _WIN32
  // Here the result is a plain number, so death by a signal is folded in the way shells do it:
  // signal 9 gives 128 + 9 = 137.
  harness::require_eq(run_inherited(child({"signal", std::to_string(SIGKILL)})), 128 + SIGKILL);
#endif
}

HARNESS_TEST(hand_over_replaces_the_process_with_the_overlay) {
  // A hand-over that succeeds replaces the calling process, so a child does it in place of the
  // test. The two operands are the variable it overlays and its value.
  const auto result = run(child({"hand-over", "VORN_PLATFORM_TEST_HANDED", "yes"}));
  // Checked before the output, so that a failed hand-over is reported by its own message.
  harness::require_eq(result.stderr_bytes, "", "hand_over's error");
  // What the first image buffered comes out before the second's output.
  harness::require_eq(result.stdout_bytes, "before:1:yes");
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0));
}

HARNESS_TEST(hand_over_that_fails_returns_the_error) {
  // A failed exec leaves this process as it was, so the failure path is safe to run here.
  const auto error = platform::hand_over({"/nonexistent/vorn-platform-test/missing", {}, {}});
  // The function comes back only when it failed, so an empty error code would be a contradiction.
  HARNESS_REQUIRE(error);
#ifndef _WIN32  // Windows has its own codes: see missing_program_reports_step_and_system_message
  harness::require_eq(error == std::errc::no_such_file_or_directory, true, error.message());
#endif
  // A malformed overlay is refused by the same rule as in the capturing runner, but here it is
  // returned as a code and not thrown.
  const auto refused = platform::hand_over(child({"env", "X"}, {{"X=Y", "1"}}));
  harness::require_eq(refused == std::errc::invalid_argument, true, refused.message());
}

HARNESS_TEST(output_held_open_by_a_grandchild_is_read_to_its_end) {
  using namespace std::chrono_literals;
  // The grandchild sleeps far longer than the grace, so it still holds the output when the
  // notice comes; without a notice the runner must read on all the same. A watch holds for the
  // thread that made it alone.
  enum class Watch { here, none, other_thread };
  const std::pair<Watch, const char*> cases[] = {
      {Watch::here, "with a notice"},
      {Watch::none, "without a notice"},
      {Watch::other_thread, "with a notice on another thread"},
  };
  for (const auto& [watch, name] : cases) {
    std::vector<platform::LingeringOutput> noticed;
    const auto record = [&](const platform::LingeringOutput& lingering) {
      noticed.push_back(lingering);
    };
    // The child exits at once and leaves a grandchild holding its output for 2000 ms, 40 times the
    // grace of 50 ms used below.
    const auto linger = [] { return run(child({"linger", "2000"})); };
    platform::ProcessResult result;
    switch (watch) {
      case Watch::here: {
        // The watch must be alive during the run, so the run takes place inside this block.
        const platform::LingeringOutputWatch watching(50ms, record);
        result = linger();
        break;
      }
      case Watch::none:
        result = linger();
        break;
      case Watch::other_thread: {
        const platform::LingeringOutputWatch watching(50ms, record);
        // The watch belongs to this thread and the run to another, so no notice may come. Joining
        // at once keeps the watch alive until the run ends and makes the result ready to read.
        std::thread([&] { result = linger(); }).join();
        break;
      }
    }

    harness::require_eq(result.exit_code, std::optional<std::int32_t>(0), name);
    const auto line_end = result.stdout_bytes.find('\n');
    HARNESS_REQUIRE(line_end != std::string::npos);
    // What the grandchild wrote after the child's exit must be there in all three cases: a notice
    // only informs and does not cut the reading short.
    harness::require_eq(result.stdout_bytes.substr(line_end + 1), "woke",
                        std::string(name) + ": late output");
    const std::string ids = result.stdout_bytes.substr(0, line_end);
    const auto child_pid = static_cast<std::uint32_t>(std::stoul(ids));
    // The first line holds two pids, the child's and the sleeper's. For "120 121" the first
    // conversion stops at the space, and this one starts at it, as leading blanks are skipped.
    const auto sleeper_pid = static_cast<std::uint32_t>(std::stoul(ids.substr(ids.find(' '))));

    // Exactly one notice for a run, however long the output lingers after the grace, and none
    // without a watch on the running thread.
    harness::require_eq(noticed.size(), std::size_t{watch == Watch::here ? 1u : 0u},
                        std::string(name) + ": notices");
    if (watch != Watch::here) continue;
    harness::require_eq(noticed[0].program, platform::path_to_utf8(VORN_TEST_CHILD));
    harness::require_eq(noticed[0].pid, child_pid, "the child's pid");
    const auto& holders = noticed[0].holders;
    // The sleeper must be listed once. Other holders are allowed, so the size of the list is not
    // checked.
    harness::require_eq(std::count(holders.begin(), holders.end(), sleeper_pid), 1L,
                        "the sleeper among the holders");
  }
}

HARNESS_TEST(an_error_stream_held_open_after_the_output_closed_is_read_to_its_end) {
  // The child's output closes when it exits; its error stays open in the grandchild, which
  // writes to it later: the runner reads on until both streams end.
  const auto result = run(child({"linger", "300", "error"}));
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0));
  harness::require_eq(result.stderr_bytes, std::string("woke"), "late error output");
}

HARNESS_TEST(lingering_output_whose_holders_are_ended_stops_the_wait) {
  using namespace std::chrono_literals;
  // The grandchild would sleep for a minute; ending it is what lets the run return.
  std::vector<platform::LingeringOutput> noticed;
  platform::ProcessResult result;
  {
    // With this mode the runner still gives its notice, then ends the processes that hold the
    // output, which closes it and lets the read finish.
    const platform::LingeringOutputWatch watching(
        50ms, [&](const platform::LingeringOutput& lingering) { noticed.push_back(lingering); },
        platform::AfterLingering::end_holders);
    result = run(child({"linger", "60000"}));
  }
  harness::require_eq(noticed.size(), std::size_t{1}, "notices");
  const std::string ids = result.stdout_bytes.substr(0, result.stdout_bytes.find('\n'));
  const auto sleeper_pid = static_cast<std::uint32_t>(std::stoul(ids.substr(ids.find(' '))));
  // The sleeper writes only on waking, so this word in the output would mean that the run had
  // waited out the full minute.
  harness::require_eq(result.stdout_bytes.find("woke"), std::string::npos, "late output");
  // The output can close a moment before the ended process stops counting as running, so it gets
  // up to 200 times 10 ms, or 2 seconds. The check after the loop decides.
  for (int i = 0; i < 200 && platform::process_is_running(sleeper_pid); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  HARNESS_REQUIRE(!platform::process_is_running(sleeper_pid));
}

HARNESS_TEST(ending_all_children_cancels_the_run_and_every_later_one) {
  // end_all_children cannot be undone, so the child program calls it on its own children.
  const platform::TempDir dir;
  const auto result = run(child({"interrupt", platform::path_to_utf8(dir.path())}));
  // The first word stands for the run under way when the children were ended, the second for one
  // tried later. The child's error output serves as the label, so a mismatch shows what went wrong
  // inside it.
  harness::require_eq(result.stdout_bytes, "canceled, then canceled", result.stderr_bytes);
  // Ending its children must leave the caller itself running to a normal exit.
  harness::require_eq(result.exit_code, std::optional<std::int32_t>(0));
}
