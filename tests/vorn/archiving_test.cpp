// Archiving in-process: what leaves a running listener's inbox. Delivered messages past the
// retention move into the archive, never over another; the inbox gets a fresh directory after a
// large move, and what a compaction cut short left is taken back; abandoned temporary files go.

#include "vorn/archiving.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"
#include "vorn/inbox.hpp"
#include "vorn/listener.hpp"
#include "vorn/message_name.hpp"
#include "vorn/post.hpp"

using namespace std::chrono_literals;
using test_support::wait_for;
using vorn_test::listen_once;
using vorn_test::ListenerFixture;
using vorn_test::RunningListener;

HARNESS_FIXTURE_TEST(listen_clears_only_abandoned_temporary_files, ListenerFixture& f) {
  std::filesystem::create_directories(f.paths.inbox);
  const auto old = std::filesystem::file_time_type::clock::now() - 2h;
  const auto plant = [&](const std::filesystem::path& file, bool aged) {
    vorn_test::write_text(file, "x");
    if (aged) std::filesystem::last_write_time(file, old);
  };
  plant(f.paths.inbox / ".tmp-1-abandoned", true);
  plant(f.paths.inbox / ".tmp-2-in-progress", false);
  std::vector<std::string> kept{".hidden-old", ".tmp-2-in-progress", "old.txt"};
#ifndef _WIN32  // Windows lets nobody touch a file its sender holds, not even to date it
  // A sender whose input paused for hours: its file is old, and still its own.
  platform::PendingFile slow_sender(f.paths.inbox / "0-slow.msg");
  slow_sender.write("slow");
  std::filesystem::last_write_time(slow_sender.temp_path(), old);
  kept.push_back(platform::path_to_utf8(slow_sender.temp_path().filename()));
#endif
  plant(f.paths.inbox / ".hidden-old", true);
  plant(f.paths.inbox / "old.txt", true);
  // Beside the record: what a listener killed while writing it leaves.
  plant(f.paths.dir / ".tmp-4-record", true);
  plant(f.paths.dir / ".tmp-5-record-in-progress", false);
  std::filesystem::create_directory(f.paths.inbox / ".tmp-3-dir");
  // Windows' C runtime cannot date a directory; there it stays fresh, and must stay all the same.
  std::error_code undated;
  std::filesystem::last_write_time(f.paths.inbox / ".tmp-3-dir", old, undated);
  listen_once(f);
  std::sort(kept.begin(), kept.end());
  harness::require_eq(vorn_test::listed(vorn_test::file_names(f.paths.inbox)),
                      vorn_test::listed(kept));
#ifndef _WIN32
  slow_sender.commit();
#endif
  HARNESS_REQUIRE(std::filesystem::is_directory(f.paths.inbox / ".tmp-3-dir"));
  HARNESS_REQUIRE(!std::filesystem::exists(f.paths.dir / ".tmp-4-record"));
  HARNESS_REQUIRE(std::filesystem::exists(f.paths.dir / ".tmp-5-record-in-progress"));
}

HARNESS_FIXTURE_TEST(listen_moves_delivered_messages_past_the_retention_into_the_archive,
                     ListenerFixture& f) {
  const auto old = vorn::post_message(f.paths.inbox, "old");
  const auto recent = vorn::post_message(f.paths.inbox, "recent");
  const auto undelivered = vorn::post_message(f.paths.inbox, "new");
  vorn::DeliveredSet delivered(f.paths.delivered);
  vorn_test::mark_delivered(delivered, old, 3h);
  vorn_test::mark_delivered(delivered, recent);
  const auto run = listen_once(f, 2h);
  harness::require_eq(run.out, "MESSAGE " + undelivered + " 3\nnew\n");
  harness::require_eq(vorn_test::listed(vorn_test::file_names(f.paths.inbox)),
                      vorn_test::listed({recent, undelivered}));
  harness::require_eq(vorn_test::read_text(f.paths.archive / old), std::string{"old"});
  HARNESS_REQUIRE(!delivered.contains(old));
}

// The archive is history too: a message past the retention whose name it already holds never
// takes that one's place; it goes beside it, as --setup sets one aside.
HARNESS_FIXTURE_TEST(listen_archives_nothing_over_a_message_of_the_same_name, ListenerFixture& f) {
  const auto twin = vorn::post_message(f.paths.inbox, "the newer one");
  vorn::DeliveredSet delivered(f.paths.delivered);
  vorn_test::mark_delivered(delivered, twin, 3h);
  std::filesystem::create_directories(f.paths.archive);
  vorn_test::write_text(f.paths.archive / twin, "the older one");
  listen_once(f, 2h);
  harness::require_eq(vorn_test::read_text(f.paths.archive / twin), std::string{"the older one"});
  std::vector<std::string> kept;
  for (const auto& dir : {f.paths.inbox, f.paths.archive}) {
    for (const auto& name : vorn_test::file_names(dir))
      kept.push_back(vorn_test::read_text(dir / name));
  }
  harness::require_eq(vorn_test::listed(kept),
                      vorn_test::listed({"the newer one", "the older one"}));
  const auto beside = twin.substr(0, twin.size() - 4) + "-1.msg";
  harness::require_eq(vorn_test::read_text(f.paths.archive / beside), std::string{"the newer one"});
}

HARNESS_FIXTURE_TEST(listen_says_once_when_the_archive_cannot_be_made_and_keeps_the_history,
                     ListenerFixture& f) {
  vorn::DeliveredSet delivered(f.paths.delivered);
  std::vector<std::string> old;
  for (const char* text : {"one", "two", "three"}) {
    old.push_back(vorn::post_message(f.paths.inbox, text));
    vorn_test::mark_delivered(delivered, old.back(), 3h);
  }
  // A file where the archive directory belongs.
  vorn_test::write_text(f.paths.archive, "in the way");
  const auto run = listen_once(f, 2h);
  harness::require_eq(run.code, 0);
  const auto first = run.warnings.find("cannot make the archive");
  HARNESS_REQUIRE(first != std::string::npos);
  harness::require_eq(run.warnings.find("cannot", first + 1), std::string::npos, run.warnings);
  harness::require_eq(vorn_test::listed(vorn_test::file_names(f.paths.inbox)),
                      vorn_test::listed(old));
}

namespace {

// Puts `count` delivered messages into the inbox, each delivered `age` ago; their names.
std::vector<std::string> seed_history(const ListenerFixture& f, int count, std::chrono::hours age) {
  std::filesystem::create_directories(f.paths.inbox);
  std::filesystem::create_directories(f.paths.delivered);
  const auto delivered_at = std::filesystem::file_time_type::clock::now() - age;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("0-old-" + std::to_string(100'000 + i) + ".msg");
    vorn_test::write_text(f.paths.inbox / names.back(), "old");
    vorn_test::write_text(f.paths.delivered / names.back(), "");
    std::filesystem::last_write_time(f.paths.delivered / names.back(), delivered_at);
  }
  return names;
}

}  // namespace

HARNESS_FIXTURE_TEST(listen_stops_between_batches_of_a_long_archive_sweep, ListenerFixture& f) {
  const auto history = seed_history(f, 1000, 3h);
  vorn_test::StartedListener listener(f.paths);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  // The stop comes as soon as the first message has moved.
  const auto sweeping = [&] {
    std::error_code none;
    return !std::filesystem::is_empty(f.paths.archive, none) && !none;
  };
  const auto code =
      listener.listen({.pulse_interval = 3600s, .retention = 2h}, sink, {sweeping, {}, {}});
  harness::require_eq(code, 0);
  const auto archived = vorn::message_names(f.paths.archive).size();
  const auto left = vorn::message_names(f.paths.inbox).size();
  HARNESS_REQUIRE(archived < history.size());
  harness::require_eq(archived + left, history.size(), "messages lost");
}

// A record dated ahead (a clock that jumped) counts as delivered at the start, so it neither
// stays for ever nor holds up the deliveries recorded after it.
HARNESS_FIXTURE_TEST(listen_archives_past_a_delivery_record_dated_in_the_future,
                     ListenerFixture& f) {
  const auto ahead = vorn::post_message(f.paths.inbox, "dated ahead");
  vorn::DeliveredSet delivered(f.paths.delivered);
  vorn_test::mark_delivered(delivered, ahead, -(24h * 30));
  RunningListener listener(f, {.pulse_interval = 20ms, .retention = 0h});
  const auto after = vorn::post_message(f.paths.inbox, "delivered after it");
  wait_for([&] { return std::filesystem::exists(f.paths.archive / after); },
           "the later delivery archived");
  wait_for([&] { return std::filesystem::exists(f.paths.archive / ahead); },
           "the record dated ahead archived");
}

namespace {

// The inbox directory's identity: it changes when the inbox becomes a fresh directory.
std::uint64_t directory_id(const std::filesystem::path& dir) {
#ifdef _WIN32
  (void)dir;
  return 0;
#else
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) harness::fail("cannot stat " + dir.string());
  return static_cast<std::uint64_t>(info.st_ino);
#endif
}

}  // namespace

HARNESS_FIXTURE_TEST(listen_gives_the_inbox_a_fresh_directory_after_a_large_move_and_loses_nothing,
                     ListenerFixture& f) {
  vorn::DeliveredSet delivered(f.paths.delivered);
  std::vector<std::string> history;
  for (int i = 0; i < 30; ++i) {
    history.push_back(vorn::post_message(f.paths.inbox, "old " + std::to_string(i)));
    vorn_test::mark_delivered(delivered, history.back(), 3h);
  }
  const auto waiting = vorn::post_message(f.paths.inbox, "waiting");
  vorn_test::write_text(f.paths.inbox / "notes.txt", "not a message");
  // A sender half-way through: its temporary file must move across with the rest.
  auto sending = std::make_unique<platform::PendingFile>(
      f.paths.inbox / vorn::new_message_name(std::chrono::system_clock::now()));
  sending->write("sent across");
  const auto before = directory_id(f.paths.inbox);
  RunningListener listener(f, {.pulse_interval = 3600s, .retention = 2h, .compact_after = 20});
  wait_for([&] { return delivered.contains(waiting); }, "the waiting message");
  const auto sent = platform::path_to_utf8(sending->temp_path().filename());
  sending->commit(vorn::kWaitForCompaction);
  // Sent after the compaction: the listener watches the fresh directory.
  const auto late = vorn::post_message(f.paths.inbox, "late");
  wait_for([&] { return delivered.contains(late); }, "a message sent after the compaction");
  listener.stop();

  // Said once, though the compaction reads the inbox again.
  harness::require_eq(listener.warnings(),
                      std::string{"not a message, left alone in the inbox: notes.txt\n"});
  harness::require_eq(vorn_test::listed(vorn::message_names(f.paths.archive)),
                      vorn_test::listed(history));
  HARNESS_REQUIRE(!std::filesystem::exists(f.paths.compacting));
  HARNESS_REQUIRE(std::filesystem::exists(f.paths.inbox / "notes.txt"));
  const auto frames = vorn_test::parse_poll_output(listener.out()).messages;
  std::vector<std::string> names;
  for (const auto& frame : frames) names.push_back(frame.name);
  HARNESS_REQUIRE(names.size() == 3 && names[0] == waiting && names[2] == late);
  harness::require_eq(frames[1].body, std::string{"sent across"}, sent);
#ifdef __linux__
  harness::require_ne(directory_id(f.paths.inbox), before, "a fresh inbox directory");
#else
  (void)before;
#endif
}

// Senders racing a listener that archives every delivered message at once and compacts the
// inbox again and again: every message arrives once, and each ends in the archive.
HARNESS_TEST(listen_compacting_again_and_again_beside_senders_loses_and_repeats_nothing) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 60;
  ListenerFixture f;
  RunningListener listener(f, {.pulse_interval = 20ms, .retention = 0h, .compact_after = 5});
  std::vector<std::vector<std::string>> sent(kSenders);
  std::vector<std::string> failures(kSenders);
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        try {
          for (int i = 0; i < kPerSender; ++i) {
            sent[s].push_back(
                vorn::post_message(f.paths.inbox, std::to_string(s) + "/" + std::to_string(i)));
          }
        } catch (const std::exception& error) {
          failures[s] = error.what();
        }
      });
    }
  }
  for (const auto& failure : failures) {
    if (!failure.empty()) harness::fail("a send failed: " + failure);
  }
  std::vector<std::string> all;
  for (const auto& names : sent) all.insert(all.end(), names.begin(), names.end());
  std::sort(all.begin(), all.end());
  wait_for([&] { return vorn::message_names(f.paths.archive).size() == all.size(); },
           "every message delivered and archived");
  listener.stop();
  harness::require_eq(listener.warnings(), std::string{});
  std::vector<std::string> frames;
  for (const auto& frame : vorn_test::parse_poll_output(listener.out()).messages) {
    frames.push_back(frame.name);
  }
  std::sort(frames.begin(), frames.end());
  harness::require_eq(vorn_test::listed(frames), vorn_test::listed(all), "delivered once each");
  harness::require_eq(vorn_test::listed(vorn::message_names(f.paths.archive)),
                      vorn_test::listed(all));
}

// A listener killed half-way through a compaction left entries in the old directory: the next
// one takes them back before it reads the inbox, and never over a file of the same name.
HARNESS_FIXTURE_TEST(listen_takes_back_what_a_cut_short_compaction_left, ListenerFixture& f) {
  const auto in_inbox = vorn::post_message(f.paths.inbox, "in the inbox");
  const auto left_behind = vorn::post_message(f.paths.compacting, "left behind");
  vorn_test::write_text(f.paths.compacting / ".tmp-sender", "half");
  auto run = listen_once(f);
  harness::require_eq(run.warnings, std::string{});
  const auto first = std::min(in_inbox, left_behind);
  const auto second = std::max(in_inbox, left_behind);
  const auto body = [&](const std::string& name) {
    return name == in_inbox ? std::string{"in the inbox"} : std::string{"left behind"};
  };
  harness::require_eq(run.out, "MESSAGE " + first + " " + std::to_string(body(first).size()) +
                                   "\n" + body(first) + "\nMESSAGE " + second + " " +
                                   std::to_string(body(second).size()) + "\n" + body(second) +
                                   "\n");
  HARNESS_REQUIRE(!std::filesystem::exists(f.paths.compacting));
  HARNESS_REQUIRE(std::filesystem::exists(f.paths.inbox / ".tmp-sender"));

  // The same name on both sides: the inbox's stays, the other waits and is named.
  std::filesystem::create_directories(f.paths.compacting);
  vorn_test::write_text(f.paths.compacting / in_inbox, "a second copy");
  run = listen_once(f);
  vorn_test::require_contains(run.warnings, "cannot move all of an earlier inbox back",
                              run.warnings);
  harness::require_eq(vorn_test::read_text(f.paths.compacting / in_inbox),
                      std::string{"a second copy"});
  harness::require_eq(vorn_test::read_text(f.paths.inbox / in_inbox), std::string{"in the inbox"});
}
