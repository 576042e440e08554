// Change notifications for a directory: what a listener sleeps on instead of looking again and
// again, and the reader that opens only regular files without following links.

#include "platform/directory_watch.hpp"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "platform/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

// Waits up to two seconds for `name` to be reported.
bool reported(platform::DirectoryWatch& watch, const std::string& name) {
  // The deadline bounds the whole search, and a loop is needed because one wait may return with
  // nothing or with other names first. A wait that begins just before the deadline can still carry
  // the search up to 200 ms past it.
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < give_up) {
    const auto changes = watch.wait(200ms);
    // Names in the batch other than the one sought are dropped here, so a caller makes one change
    // and asks for it before making the next.
    if (std::find(changes.names.begin(), changes.names.end(), name) != changes.names.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

HARNESS_TEST(directory_watch_reports_files_renamed_in_and_written_by_hand) {
  platform::TempDir dir;
  std::error_code why;
  const auto watch = platform::DirectoryWatch::open(dir.path(), why);
  HARNESS_REQUIRE(watch != nullptr);
  // Nothing happened: the wait ends at its timeout with nothing.
  const auto quiet = watch->wait(50ms);
  HARNESS_REQUIRE(quiet.names.empty() && !quiet.overflow && !quiet.gone);
  platform::replace_file(dir.path() / "renamed.msg", "a");
  HARNESS_REQUIRE(reported(*watch, "renamed.msg"));
  std::ofstream(dir.path() / "by-hand.msg") << "b";
  HARNESS_REQUIRE(reported(*watch, "by-hand.msg"));
}

#ifndef _WIN32
// A name that has only been created may not be held by its writer yet: it is told apart from
// one written and closed, until that close comes.
HARNESS_TEST(directory_watch_tells_a_file_only_created_from_one_written) {
  platform::TempDir dir;
  std::error_code why;
  const auto watch = platform::DirectoryWatch::open(dir.path(), why);
  HARNESS_REQUIRE(watch != nullptr);
  std::optional<std::ofstream> writer(std::in_place, dir.path() / "in-place.msg");
  auto changes = watch->wait(2000ms);
  HARNESS_REQUIRE(changes.created == std::vector<std::string>{"in-place.msg"});
  HARNESS_REQUIRE(changes.names.empty());
  *writer << "x";
  writer.reset();
  HARNESS_REQUIRE(reported(*watch, "in-place.msg"));
  // Created and closed within one wait: written is its last news.
  std::ofstream(dir.path() / "quick.msg") << "y";
  std::this_thread::sleep_for(50ms);
  changes = watch->wait(2000ms);
  HARNESS_REQUIRE(changes.created.empty());
  HARNESS_REQUIRE(changes.names == std::vector<std::string>{"quick.msg"});
}
#endif

HARNESS_TEST(directory_watch_says_when_its_directory_no_longer_stands_under_its_name) {
  struct Case {
    const char* what;
    void (*change)(const std::filesystem::path& dir);
  };
  // A lambda without captures converts to the plain function pointer in Case, which also settles
  // its `auto` parameter as a path.
  const Case cases[] = {
      {"renamed away",
       [](const auto& dir) { std::filesystem::rename(dir, dir.parent_path() / "moved"); }},
#ifndef _WIN32  // Wine keeps a removed directory under its name while a handle is open on it
      {"removed", [](const auto& dir) { std::filesystem::remove(dir); }},
#endif
  };
  for (const auto& c : cases) {
    // Each case gets its own parent, and "moved" lands inside it, so the cases cannot meet each
    // other's directories.
    platform::TempDir parent;
    const auto dir = parent.path() / "watched";
    std::filesystem::create_directory(dir);
    std::error_code why;
    auto watch = platform::DirectoryWatch::open(dir, why);
    HARNESS_REQUIRE(watch != nullptr);
    // Shows that `gone` starts out false, so a later true comes from the change and not from the
    // opening.
    HARNESS_REQUIRE(!watch->wait(20ms).gone);
    c.change(dir);
    bool gone = false;
    // The news may take more than one wait to arrive; the loop stops at the first wait that
    // reports it.
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (!gone && std::chrono::steady_clock::now() < give_up) gone = watch->wait(100ms).gone;
    harness::require_eq(gone, true, c.what);
    // A removed directory is deleted once the last handle on it closes (Windows).
    watch.reset();
  }
}

HARNESS_TEST(directory_watch_that_cannot_be_had_says_why) {
  platform::TempDir dir;
  std::error_code why;
  HARNESS_REQUIRE(platform::DirectoryWatch::open(dir.path() / "missing", why) == nullptr);
  // The error's own message is the label, so a failure here shows which other reason was given.
  harness::require_eq(why == std::errc::no_such_file_or_directory, true, why.message());
}

HARNESS_TEST(regular_file_reader_reads_in_pieces_and_refuses_other_entries) {
  platform::TempDir dir;
  platform::replace_file(dir.path() / "file", "0123456789");
  platform::RegularFileReader reader(dir.path() / "file");
  HARNESS_REQUIRE(static_cast<bool>(reader));
  harness::require_eq(reader.size(), std::uint64_t{10});
  // Smaller than the ten-byte file on purpose: the first read fills all four bytes and leaves six
  // unread.
  char piece[4];
  harness::require_eq(reader.read(piece), std::size_t{4});
  harness::require_eq(std::string(piece, 4), std::string{"0123"});
  // A reader that ignored the rewind would go on with "4567" in the next read.
  HARNESS_REQUIRE(reader.rewind());
  harness::require_eq(reader.read(piece), std::size_t{4});
  harness::require_eq(std::string(piece, 4), std::string{"0123"});

  // A directory exists but is no regular file, so its error must differ from the one for a missing
  // name.
  std::filesystem::create_directory(dir.path() / "dir");
  harness::require_eq(
      platform::RegularFileReader(dir.path() / "dir").error() == platform::FileError::not_regular,
      true, "a directory");
  harness::require_eq(platform::RegularFileReader(dir.path() / "missing").error() ==
                          std::errc::no_such_file_or_directory,
                      true, "a missing file");
#ifndef _WIN32
  // The link leads to the regular file read above, so a refusal can only be about the link itself.
  std::filesystem::create_symlink(dir.path() / "file", dir.path() / "link");
  harness::require_eq(
      platform::RegularFileReader(dir.path() / "link").error() == platform::FileError::not_regular,
      true, "a link");
#endif
}

HARNESS_TEST(regular_file_reader_tells_a_file_still_open_for_writing) {
  platform::TempDir dir;
  const auto file = dir.path() / "in-place.msg";
  std::optional<std::ofstream> writer(std::in_place, file, std::ios::binary);
  *writer << "half";
  writer->flush();
  HARNESS_REQUIRE(platform::RegularFileReader(file).being_written());
  writer.reset();
  HARNESS_REQUIRE(!platform::RegularFileReader(file).being_written());
}

#ifdef __linux__
// The lease that tells no writer is at work is kept while the message goes out: a writer may
// open the file again once the reader lets it, without waiting for the system's break time.
HARNESS_TEST(regular_file_reader_lets_writers_in_once_told) {
  platform::TempDir dir;
  const auto file = dir.path() / "done.msg";
  platform::replace_file(file, "whole");
  const auto open_for_writing = [&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    return error;
  };
  platform::RegularFileReader reader(file);
  HARNESS_REQUIRE(!reader.being_written());
  harness::require_eq(open_for_writing(), EWOULDBLOCK, "while the lease is kept");
  reader.let_writers_in();
  harness::require_eq(open_for_writing(), 0, "once the reader let writers in");
  HARNESS_REQUIRE(!reader.being_written());
}
#endif
