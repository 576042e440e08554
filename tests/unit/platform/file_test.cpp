// Whole-file reads, writes and copies.

#include "platform/file.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps Windows from translating line ends, so the caller compares the bytes on disk.
// A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in `dir`, sorted, one per line.
std::string names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  // Directory iteration has no set order, so the names are sorted to let a test compare the whole
  // listing with one fixed string.
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const auto& name : names) listed += name + "\n";
  return listed;
}

}  // namespace

HARNESS_TEST(replace_file_replaces_the_whole_content_and_leaves_no_temporary_file) {
  const platform::TempDir dir;
  const fs::path file = dir.path() / "note";
  platform::replace_file(file, "a longer first text");
  // The length is given because a plain literal would end at the NUL: 5 bytes instead of 12. The
  // text is also shorter than the 19 bytes before it, so an overwrite in place would leave an old
  // tail to be seen.
  platform::replace_file(file, std::string("short\0binary", 12));
  harness::require_eq(read_bytes(file), std::string("short\0binary", 12));
  platform::replace_file(file, std::string(300'000, 'n'));
  harness::require_eq(read_bytes(file).size(), std::size_t{300'000});
  // The listing has to be exactly the target's name, so a temporary file left by any of the three
  // replacements would show up here.
  harness::require_eq(names_in(dir.path()), "note\n");
}

HARNESS_TEST(replace_file_into_a_missing_directory_names_the_step_and_file) {
  const platform::TempDir dir;
  harness::require_throws<std::system_error>(
      [&] { platform::replace_file(dir.path() / "missing" / "note", "text"); },
      [](const std::system_error& error) {
        // The view points into the exception's own message, which is enough because it is used
        // only while the handler holds the exception.
        const std::string_view what = error.what();
        return what.starts_with("create ") && what.find("missing") != std::string_view::npos &&
               error.code() == std::errc::no_such_file_or_directory;
      });
}

// A file given up half-way, or a write that fails, leaves the old content and no debris.
HARNESS_TEST(a_pending_file_not_committed_leaves_the_old_content) {
  const platform::TempDir dir;
  const fs::path file = dir.path() / "record";
  platform::replace_file(file, "old");
  // Declared outside the block because the path is still needed after the pending file that gave
  // it is gone.
  fs::path temp;
  {
    // No commit follows, so the end of this block destroys the pending file as an owner giving up
    // half-way would. Its destructor has to remove the temporary file and leave the target alone.
    platform::PendingFile pending(file);
    pending.write("half of the new");
    temp = pending.temp_path();
    HARNESS_REQUIRE(fs::exists(temp));
    // With no temporary name passed to the constructor, the file picks one with this prefix; a
    // fixed name is the subject of a later test.
    HARNESS_REQUIRE(platform::path_to_utf8(temp.filename()).starts_with(".tmp-"));
  }
  HARNESS_REQUIRE(!fs::exists(temp));
  harness::require_eq(read_bytes(file), "old");
  harness::require_eq(names_in(dir.path()), "record\n");
}

HARNESS_TEST(rename_without_replacing_moves_to_a_free_name_only) {
  const platform::TempDir dir;
  const auto from = dir.path() / "from";
  const auto to = dir.path() / "to";
  // Each stream is a temporary that is flushed and closed at the end of its statement, so no
  // handle is open when the renames start.
  std::ofstream(from, std::ios::binary) << "moving";
  std::ofstream(to, std::ios::binary) << "staying";
  // A taken name is an ordinary answer, false, while a missing source further down is an
  // exception. Callers can so tell "choose another name" from a real failure.
  HARNESS_REQUIRE(!platform::rename_without_replacing(from, to));
  harness::require_eq(read_bytes(from), std::string{"moving"}, "a name taken: nothing changed");
  harness::require_eq(read_bytes(to), std::string{"staying"}, "a name taken: nothing replaced");
  HARNESS_REQUIRE(platform::rename_without_replacing(from, dir.path() / "free"));
  harness::require_eq(read_bytes(dir.path() / "free"), std::string{"moving"});
  HARNESS_REQUIRE(!fs::exists(from));
  // The successful rename above already took the source away, so this second move from the same
  // name has nothing to move.
  harness::require_throws<std::system_error>(
      [&] { platform::rename_without_replacing(from, dir.path() / "again"); },
      [](const std::system_error& error) {
        return std::string_view{error.what()}.starts_with("rename ");
      },
      "a missing file");
}

HARNESS_TEST(exchange_directories_swaps_two_directories_or_leaves_both) {
  const platform::TempDir dir;
  // Each directory holds an entry named after its origin, so a listing tells whose content now
  // stands under which name.
  fs::create_directories(dir.path() / "a" / "from-a");
  fs::create_directories(dir.path() / "b" / "from-b");
  const bool swapped = platform::exchange_directories(dir.path() / "a", dir.path() / "b");
#ifdef _WIN32
  harness::require_eq(swapped, false, "Windows has no exchange");
#endif
  // Both outcomes are valid, but they must match the returned value: true means both sides changed
  // places, false means neither moved. A half-done exchange fails one of these two checks.
  harness::require_eq(names_in(dir.path() / "a"), swapped ? "from-b\n" : "from-a\n");
  harness::require_eq(names_in(dir.path() / "b"), swapped ? "from-a\n" : "from-b\n");
  try {
    platform::exchange_directories(dir.path() / "a", dir.path() / "missing");
    // Reached only if the call returned instead of throwing, which is accepted just where the
    // first exchange also reported that it could not swap. Where swapping works, a missing side
    // has to throw.
    harness::require_eq(swapped, false, "exchanged with a missing directory");
  } catch (const std::system_error& error) {
    HARNESS_REQUIRE(std::string{error.what()}.starts_with("exchange "));
  }
}

#ifndef _WIN32
// Its directory's owner swapped the directory for a fresh one and moves the old entries across
// a moment later: a commit that may wait for the temporary file succeeds once it is back; one
// that may not fails at once, naming the step.
HARNESS_TEST(a_pending_file_waits_for_its_moved_temporary_file_only_when_asked) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::chrono::milliseconds wait_for_temp;
    // The owner puts the file back after about 200 ms. A wait of 0 ms is over long before that,
    // while one of 2000 ms leaves some 1800 ms to spare on a slow machine.
    bool commits;
  } cases[] = {{"no wait", 0ms, false}, {"two seconds", 2000ms, true}};
  for (const auto& c : cases) {
    const platform::TempDir dir;
    const fs::path inbox = dir.path() / "inbox";
    const fs::path aside = dir.path() / "aside";
    fs::create_directories(inbox);
    // The pending file has to exist before the directory is renamed, so that its temporary file is
    // carried off to the other name.
    platform::PendingFile pending(inbox / "message");
    pending.write("whole");
    // Only the last part of the path is kept, because the same name is needed under both
    // directories.
    const auto temp_name = pending.temp_path().filename();
    fs::rename(inbox, aside);
    // The target directory exists again but is empty, so the commit fails for lack of the
    // temporary file and not for lack of a directory.
    fs::create_directories(inbox);
    std::thread owner([&] {
      std::this_thread::sleep_for(200ms);
      fs::rename(aside / temp_name, inbox / temp_name);
    });
    // Checks that go on: the owner's thread must be joined whatever the commit did.
    const auto commit = [&] { pending.commit(c.wait_for_temp); };
    if (c.commits) {
      harness::expect_nothrow(commit, c.name);
    } else {
      harness::expect_throws<std::system_error>(
          commit,
          [](const std::system_error& error) {
            // The error must name the commit's own step and keep the system's code, so that a
            // caller can recognise a vanished file.
            return std::string_view{error.what()}.starts_with("replace ") &&
                   error.code() == std::errc::no_such_file_or_directory;
          },
          c.name);
    }
    // Destroying a thread that is still joinable would terminate the program. The join also keeps
    // the directory and the names the thread refers to alive until it is done with them.
    owner.join();
    if (c.commits) harness::require_eq(read_bytes(inbox / "message"), "whole", c.name);
  }
}
#endif

HARNESS_TEST(read_file_tells_found_missing_and_failed_apart) {
  const platform::TempDir dir;
  platform::replace_file(dir.path() / "small", "twelve bytes");
  platform::replace_file(dir.path() / "empty", "");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    fs::path path;
    std::size_t limit;
    platform::ReadStatus status;
    std::string bytes;
    // An empty condition means that no error is expected; the loop below then skips the
    // comparison.
    std::error_condition error;
  };
  // The largest size stands for no limit in practice, so these cases depend on the file alone.
  const auto none = std::numeric_limits<std::size_t>::max();
  // The limit is inclusive: the 12-byte file is found with a limit of 12 and fails with 11. An
  // empty file is found even with a limit of 0, and a missing parent directory counts as missing,
  // not as failed.
  const Case cases[] = {
      {"whole file", dir.path() / "small", none, platform::ReadStatus::found, "twelve bytes", {}},
      {"exactly the limit",
       dir.path() / "small",
       12,
       platform::ReadStatus::found,
       "twelve bytes",
       {}},
      {"empty file", dir.path() / "empty", 0, platform::ReadStatus::found, "", {}},
      {"over the limit", dir.path() / "small", 11, platform::ReadStatus::failed, "",
       make_error_code(platform::FileError::too_large).default_error_condition()},
      {"missing file", dir.path() / "absent", none, platform::ReadStatus::missing, "",
       std::errc::no_such_file_or_directory},
      {"missing directory", dir.path() / "absent" / "x", none, platform::ReadStatus::missing, "",
       std::errc::no_such_file_or_directory},
      {"a directory", dir.path() / "folder", none, platform::ReadStatus::failed, "",
       make_error_code(platform::FileError::not_regular).default_error_condition()},
  };
  for (const auto& c : cases) {
    const auto content = platform::read_file(c.path, c.limit);
    harness::require_eq(static_cast<int>(content.status), static_cast<int>(c.status), c.name);
    // For the failing cases the expected bytes are empty, so a file over the limit must not hand
    // back the part that would have fitted.
    harness::require_eq(content.bytes, c.bytes, c.name);
    if (c.error) {
      // Comparing a code with a condition goes through the error category, so the platform's own
      // code may differ in number and still match.
      harness::require_eq(content.error == c.error, true,
                          std::string{c.name} + ": " + content.error.message());
    }
  }
}

HARNESS_TEST(copy_file_replaces_and_keeps_the_bytes) {
  const platform::TempDir dir;
  platform::replace_file(dir.path() / "from", "new bytes");
  // The old content is longer than the new 9 bytes, so a copy that wrote over it without cutting
  // it off would leave a tail.
  platform::replace_file(dir.path() / "to", "old bytes, longer than the new ones");
  platform::copy_file(dir.path() / "from", dir.path() / "to");
  harness::require_eq(read_bytes(dir.path() / "to"), "new bytes");
  harness::require_throws<std::system_error>(
      [&] { platform::copy_file(dir.path() / "absent", dir.path() / "to"); });
}

// A copy of a program runs at once even while other threads keep starting children: none of
// them may inherit the copy open for writing ("Text file busy" on POSIX).
HARNESS_TEST(a_fresh_copy_runs_while_other_threads_start_children) {
  const platform::TempDir dir;
  // Shared by both threads, hence atomic. The failure text needs no lock, as only the spawner
  // writes it and this thread reads it after the join.
  std::atomic<bool> copying{true};
  std::string spawner_failure;
  std::thread spawner([&] {
    // A start that fails must fail the test, not escape the thread and end the suite.
    try {
      while (copying) platform::run_captured({VORN_TEST_CHILD, {"exit", "0"}, {}});
    } catch (const std::exception& error) {
      spawner_failure = error.what();
    }
  });
  std::string failure;
  // Each round copies to a new name, so no run profits from an earlier copy. The loop stops at the
  // first failure and keeps that round's number for the message.
  for (int round = 0; round < 300 && failure.empty(); ++round) {
    const fs::path copy = dir.path() / ("child-" + std::to_string(round));
    try {
      platform::copy_file(VORN_TEST_CHILD, copy);
      const platform::ProcessResult result = platform::run_captured({copy, {"exit", "7"}, {}});
      // The copy is asked for 7 so that it cannot be confused with the spawner's children, which
      // exit with 0. A copy ended by a signal has no exit code and is unequal to 7 as well.
      if (result.exit_code != 7) failure = "round " + std::to_string(round) + ": wrong exit code";
    } catch (const std::exception& error) {
      // The exception is kept as text because leaving the test here would destroy a thread that is
      // still joinable.
      failure = "round " + std::to_string(round) + ": " + error.what();
    }
  }
  // The flag must be cleared before the join, or the spawner would go on starting children and the
  // join would not return. The checks come last, when no thread is left running.
  copying = false;
  spawner.join();
  harness::require_eq(failure, "", "running fresh copies");
  harness::require_eq(spawner_failure, "", "starting children alongside");
}

// What is not a regular file is refused without hanging: a FIFO with no writer would block an
// ordinary open for ever, and a link to an endless device would fill memory.
HARNESS_TEST(read_file_refuses_fifos_and_devices_at_once) {
  if (!fs::exists("/dev/zero")) return;  // POSIX only
  const platform::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  const auto made = platform::run_captured({"/usr/bin/mkfifo", {platform::path_to_utf8(fifo)}, {}});
  harness::require_eq(made.exit_code, 0, "mkfifo");
  // The device is reached through a link, so the refusal has to rest on what the link leads to,
  // not on the link itself.
  fs::create_symlink("/dev/zero", dir.path() / "zeros");
  for (const auto& path : {fifo, dir.path() / "zeros"}) {
    const auto content = platform::read_file(path);
    harness::require_eq(static_cast<int>(content.status),
                        static_cast<int>(platform::ReadStatus::failed),
                        platform::path_to_utf8(path));
    harness::require_eq(content.error == platform::FileError::not_regular, true,
                        content.error.message());
  }
}

HARNESS_TEST(a_pending_file_at_a_fixed_name_replaces_what_stands_there_without_waiting) {
  if (!fs::exists("/dev/zero")) return;  // POSIX only: FIFOs
  struct Case {
    const char* what;
    // Puts the obstacle at the temporary file's fixed name. The second path is a file that must
    // come through unchanged; only the link case uses it.
    void (*plant)(const fs::path& temp, const fs::path& outside);
  };
  const Case cases[] = {
      {"a file a killed owner left",
       [](const fs::path& temp, const fs::path&) { std::ofstream(temp) << "left"; }},
      {"a FIFO",
       [](const fs::path& temp, const fs::path&) {
         const auto made =
             platform::run_captured({"/usr/bin/mkfifo", {platform::path_to_utf8(temp)}, {}});
         harness::require_eq(made.exit_code, 0, "mkfifo");
       }},
      {"a link to a file elsewhere",
       [](const fs::path& temp, const fs::path& outside) { fs::create_symlink(outside, temp); }},
  };
  for (const auto& c : cases) {
    const platform::TempDir dir;
    const auto temp = dir.path() / ".next";
    const auto outside = dir.path() / "outside";
    std::ofstream(outside) << "untouched";
    c.plant(temp, outside);
    std::atomic<bool> made{false};
    std::string failure;
    // The work runs on its own thread because opening a FIFO for writing can block; this thread
    // can then give up waiting and report it.
    std::jthread maker([&] {
      try {
        platform::PendingFile file(dir.path() / "record", temp);
        file.write("new");
        file.commit();
      } catch (const std::exception& error) {
        failure = error.what();
      }
      // Set after a failure too, so that an exception is reported by its text and not as a
      // timeout.
      made = true;
    });
    // Waits at most about 500 times 10 ms, or 5 seconds, and leaves as soon as the maker is done.
    for (int i = 0; i < 500 && !made; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the FIFO is released below, since that lets a stuck maker finish and set the
    // flag late.
    const bool in_time = made;
    // A writer stuck opening the FIFO is let go by a reader, so that the thread ends.
    if (!in_time) std::ifstream release(temp);
    // The failure text may be read only once the thread has ended, so the join is explicit and
    // does not wait for the destructor.
    maker.join();
    harness::require_eq(in_time, true, c.what);
    harness::require_eq(failure, std::string{}, c.what);
    harness::require_eq(read_bytes(dir.path() / "record"), std::string{"new"}, c.what);
    // A write that followed the planted link would have changed this file instead of replacing the
    // link.
    harness::require_eq(read_bytes(outside), std::string{"untouched"}, c.what);
    // The status is that of the name itself: a plain existence check would follow a link left
    // behind and judge its target.
    HARNESS_REQUIRE(!fs::exists(fs::symlink_status(temp)));
  }
}

HARNESS_TEST(names_a_pending_file_links_share_its_time_and_outlive_each_other) {
  const platform::TempDir dir;
  const auto temp = dir.path() / ".next";
  const auto records = dir.path() / "delivered";
  fs::create_directory(records);
  // One already there (a marker put in by hand) is replaced, not an error.
  std::ofstream(records / "b") << "by hand";
  // The first path is not used for a commit in this test; the names come from the links alone.
  platform::PendingFile file(records / "unused", temp);
  if (!file.link_as(records / "a")) return;  // Windows, or no hard links here
  const auto first_time = fs::last_write_time(records / "a");
  // Puts a gap between the two links that file times can show; without it both could carry the
  // same time and the check for a later one would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  HARNESS_REQUIRE(file.link_as(records / "b"));
  // Every name has the file's time, which is the last link's.
  harness::require(fs::last_write_time(records / "a") == fs::last_write_time(records / "b"),
                   "one time for all names");
  harness::require(fs::last_write_time(records / "b") > first_time, "the later link's time");
  // Nothing was written to the pending file, so empty content proves that the hand-made marker was
  // replaced and not kept.
  harness::require_eq(read_bytes(records / "b"), std::string{}, "the file replaced the one there");
  harness::require_eq(fs::hard_link_count(records / "a"), std::uintmax_t{3}, "a, b and temp");
  // A name removed (a record whose message was archived) leaves the others.
  fs::remove(records / "a");
  HARNESS_REQUIRE(fs::exists(records / "b"));
  // The file made ahead stays under its own name until the owner lets it go; then the names
  // it gave keep it.
  HARNESS_REQUIRE(fs::exists(temp));
}

HARNESS_TEST(a_pending_file_committed_to_flush_later_is_in_place_at_once) {
  const platform::TempDir dir;
  platform::PendingFile file(dir.path() / "made ahead");
  // The name given here takes the place of the one passed to the constructor, which therefore must
  // not appear in the listing.
  file.commit_as(dir.path() / "marker", platform::Flush::later);
  harness::require_eq(names_in(dir.path()), std::string{"marker\n"}, "renamed, nothing left");
  // Comes after the listing on purpose: the new name has to be visible before any flush of the
  // directory is asked for.
  platform::sync_directory(dir.path());
}
