// The listener in-process: registration and its release, the delivery loop, its pulse and
// what happens when its output fails.

#include "vorn/listener.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"
#include "support/binding_permissions.hpp"
#include "support/files.hpp"
#include "vorn/inbox.hpp"
#include "vorn/post.hpp"
#include "vorn/undelivered_count.hpp"

using namespace std::chrono_literals;

namespace {

struct ListenerFixture {
  platform::TempDir plugin_home;
  vorn::ListenerPaths paths{plugin_home.path(), "unit"};

  vorn::ListenerRecord record() const {
    return harness::require_value(vorn::read_record(paths.info), "listener record");
  }
};

using test_support::wait_for;

// The records made ahead in the listener directory, by name.
std::vector<std::string> records_ahead(const vorn::ListenerPaths& paths) {
  auto names = vorn_test::file_names(paths.dir);
  std::erase_if(names, [](const std::string& name) { return !vorn::is_record_ahead_name(name); });
  return names;
}

}  // namespace

HARNESS_TEST(registration_marks_live_then_stopped_on_release) {
  ListenerFixture f;
  {
    const auto lock = vorn::ListenerLock::take(f.paths);
    vorn::Registration registration(f.paths, "unit", lock, false);
    HARNESS_REQUIRE(std::filesystem::exists(f.paths.ready));
    HARNESS_REQUIRE(std::filesystem::is_directory(f.paths.inbox));
    harness::require_eq(f.record().pid, platform::current_process_id());
    harness::require_eq(f.record().state, std::string{"listener"});
    harness::require_eq(vorn::listener_state(f.paths) == vorn::ListenerState::live, true);
    registration.heartbeat();
    HARNESS_REQUIRE(!f.record().heartbeat.empty());
  }
  HARNESS_REQUIRE(!std::filesystem::exists(f.paths.ready));
  harness::require_eq(f.record().state, std::string{"stopped"});
  harness::require_eq(vorn::listener_state(f.paths) == vorn::ListenerState::stopped, true);
}

HARNESS_TEST(registration_taken_over_is_left_to_the_new_owner) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  auto successor = f.record();
  successor.pid = platform::current_process_id() + 1;
  vorn::write_record(f.paths.info, successor);
  registration.heartbeat();
  registration.release();
  HARNESS_REQUIRE(std::filesystem::exists(f.paths.ready));
  harness::require_eq(f.record().pid, successor.pid);
  harness::require_eq(f.record().state, std::string{"listener"});
  harness::require_eq(f.record().heartbeat, std::string{});
}

HARNESS_TEST(listen_delivers_messages_as_they_arrive_until_stopped) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  const auto early = vorn::post_message(f.paths.inbox, "early");
  std::atomic<bool> stop{false};
  std::ostringstream out;
  int code = -1;
  std::thread loop([&] {
    vorn_test::StreamOutput sink(out);
    code = vorn::listen(f.paths, registration, {.pulse_interval = 3600s}, sink,
                        {[&] { return stop.load(); }, {}, {}});
  });
  const auto late = vorn::post_message(f.paths.inbox, "late");
  wait_for([&] { return std::filesystem::exists(f.paths.delivered / late); }, "late delivery");
  stop = true;
  loop.join();
  harness::require_eq(code, 0);
  harness::require_eq(out.str(), "MESSAGE " + early + " 5\nearly\nMESSAGE " + late + " 4\nlate\n");
}

HARNESS_TEST(listen_pulses_and_hands_the_exit_code_of_a_handoff_back) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  int pulses = 0;
  const auto code =
      vorn::listen(f.paths, registration, {.psyche = true, .pulse_interval = 10ms}, sink,
                   {{},
                    [&]() -> std::optional<int> {
                      if (++pulses < 3) return std::nullopt;
                      return 2;
                    },
                    {}});
  harness::require_eq(code, 2);
  harness::require_eq(out.str(), std::string{"PULSE_TRIGGER\nPULSE_TRIGGER\nPULSE_TRIGGER\n"});
  HARNESS_REQUIRE(!f.record().heartbeat.empty());
}

HARNESS_TEST(listen_with_failed_output_keeps_the_message_undelivered) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  const auto name = vorn::post_message(f.paths.inbox, "must not be lost");
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  vorn_test::StreamOutput sink(out);
  std::string warnings;
  const auto code =
      vorn::listen(f.paths, registration, {.once = true, .pulse_interval = 3600s}, sink,
                   {{}, {}, [&](const std::string& text) { warnings += text; }});
  harness::require_eq(code, 1);
  const vorn::DeliveredSet delivered(f.paths.delivered);
  harness::require_eq(vorn_test::listed(delivered.undelivered(f.paths.inbox)),
                      vorn_test::listed({name}));
  // The reader learns why the listener stopped and what it leaves behind.
  harness::require_eq(warnings.find("1 message(s) stay undelivered") != std::string::npos, true,
                      warnings);
}

namespace {

// Runs the loop once over what the test put into the inbox; returns what it printed and warned.
struct OnceRun {
  int code = -1;
  std::string out;
  std::string warnings;
};

OnceRun listen_once(ListenerFixture& f, std::chrono::hours retention = vorn::kDefaultRetention) {
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  OnceRun run;
  run.code = vorn::listen(f.paths, registration,
                          {.once = true, .pulse_interval = 50ms, .retention = retention}, sink,
                          {{}, {}, [&](const std::string& text) { run.warnings += text + "\n"; }});
  run.out = out.str();
  return run;
}

}  // namespace

HARNESS_TEST(listen_delivers_only_regular_files_with_names_that_frame_cleanly) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& inbox)> plant;
    const char* reported;  // a part of the warning, or nullptr when the entry is ignored silently
  };
  const Case cases[] = {
      {"a directory named like a message",
       [](const auto& inbox) { std::filesystem::create_directory(inbox / "0-dir.msg"); },
       "0-dir.msg"},
      {"a name with a space",
       [](const auto& inbox) { vorn_test::write_text(inbox / "0 spaced.msg", "x"); },
       "0 spaced.msg"},
      {"a file without the suffix",
       [](const auto& inbox) { vorn_test::write_text(inbox / "notes.txt", "x"); }, "notes.txt"},
      {"a temporary file still being written",
       [](const auto& inbox) { vorn_test::write_text(inbox / ".tmp-1-2", "half"); }, nullptr},
#ifndef _WIN32  // names and entries Windows does not allow
      {"a name with a line feed forging a frame",
       [](const auto& inbox) {
         vorn_test::write_text(inbox / "0\nMESSAGE forged.msg 11\n.msg", "hello world");
       },
       "not a message"},
      {"a link to a file outside the inbox",
       [](const auto& inbox) {
         vorn_test::write_text(inbox.parent_path() / "secret", "not for you");
         std::filesystem::create_symlink(inbox.parent_path() / "secret", inbox / "0-link.msg");
       },
       "0-link.msg"},
      {"a FIFO, which must not hang the listener",
       [](const auto& inbox) {
         harness::require_eq(vorn_test::make_fifo(inbox / "0-fifo.msg"), true, "mkfifo");
       },
       "0-fifo.msg"},
#endif
  };
  for (const auto& c : cases) {
    ListenerFixture f;
    std::filesystem::create_directories(f.paths.inbox);
    c.plant(f.paths.inbox);
    const auto good = vorn::post_message(f.paths.inbox, "good");
    const auto run = listen_once(f);
    harness::require_eq(run.code, 0, c.what);
    harness::require_eq(run.out, "MESSAGE " + good + " 4\ngood\n", c.what);
    if (c.reported) {
      vorn_test::require_contains(run.warnings, c.reported, c.what);
    } else {
      harness::require_eq(run.warnings, std::string{}, c.what);
    }
  }
}

HARNESS_TEST(listen_streams_a_message_larger_than_its_buffer_whole) {
  ListenerFixture f;
  std::string body(1'000'003, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const auto name = vorn::post_message(f.paths.inbox, body);
  const auto run = listen_once(f);
  harness::require_eq(run.code, 0);
  HARNESS_REQUIRE(run.out == "MESSAGE " + name + " 1000003\n" + body + "\n");
  HARNESS_REQUIRE(vorn::DeliveredSet(f.paths.delivered).contains(name));
}

HARNESS_TEST(listen_leaves_only_delivery_records_behind_even_after_a_killed_run) {
  ListenerFixture f;
  const auto first = vorn::post_message(f.paths.inbox, "first");
  const auto second = vorn::post_message(f.paths.inbox, "second");
  // What listeners killed between deliveries leave: the record each made ahead for the next,
  // under an older copy's fixed name too; and one that a listener still running holds.
  std::filesystem::create_directories(f.paths.delivered);
  vorn_test::write_text(f.paths.dir / ".next-record", "left by an older copy");
  vorn_test::write_text(f.paths.record_ahead("1-0123456789abcdef"), "left by a killed listener");
  platform::PendingFile held(f.paths.delivered / "x.msg",
                             f.paths.record_ahead("2-fedcba9876543210"));
  const auto run = listen_once(f);
  harness::require_eq(run.out,
                      "MESSAGE " + first + " 5\nfirst\nMESSAGE " + second + " 6\nsecond\n");
  harness::require_eq(vorn_test::listed(vorn_test::file_names(f.paths.delivered)),
                      vorn_test::listed({first, second}));
  harness::require_eq(vorn_test::listed(records_ahead(f.paths)),
                      vorn_test::listed({".next-record-2-fedcba9876543210"}));
}

// A listener whose directory was replaced under it runs on beside the one that started there
// until it notices: what it does with the record it made ahead must not cost the other one
// its delivery.
HARNESS_TEST(a_stale_listeners_record_made_ahead_leaves_the_new_listeners_delivery_alone) {
  struct Case {
    const char* name;
    bool stale_made_first;
    std::function<void(std::unique_ptr<vorn::Framer>&)> give_up;
  };
  const Case cases[] = {
      {"made first, dropped", true, [](auto& stale) { stale->drop_prepared_record(); }},
      {"made first, ended", true, [](auto& stale) { stale.reset(); }},
      {"made second, ended", false, [](auto& stale) { stale.reset(); }},
  };
  for (const auto& c : cases) {
    ListenerFixture f;
    std::filesystem::create_directories(f.paths.delivered);
    const auto name = vorn::post_message(f.paths.inbox, "for the new one");
    std::ostringstream stale_out;
    std::ostringstream new_out;
    vorn_test::StreamOutput stale_sink(stale_out);
    vorn_test::StreamOutput new_sink(new_out);
    auto stale = std::make_unique<vorn::Framer>(f.paths, stale_sink);
    vorn::Framer fresh(f.paths, new_sink);
    if (c.stale_made_first) stale->prepare_record();
    fresh.prepare_record();
    if (!c.stale_made_first) stale->prepare_record();
    c.give_up(stale);
    harness::require_nothrow(
        [&] {
          harness::require_eq(fresh.deliver(name).kind, vorn::FrameOutcome::Kind::delivered,
                              c.name);
        },
        c.name);
    harness::require_eq(new_out.str(), "MESSAGE " + name + " 15\nfor the new one\n", c.name);
    harness::require_eq(vorn::DeliveredSet(f.paths.delivered).contains(name), true, c.name);
  }
}

HARNESS_TEST(listen_reports_a_delivery_record_it_cannot_write_before_printing) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  vorn::post_message(f.paths.inbox, "must not be printed");
  std::filesystem::create_directories(f.paths.delivered);
  std::filesystem::permissions(
      f.paths.delivered, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore {
    std::filesystem::path dir;
    ~Restore() { std::filesystem::permissions(dir, std::filesystem::perms::owner_all); }
  } restore{f.paths.delivered};
  const test_support::BindingPermissions binding;
  if (!binding.active()) harness::skip("permissions do not bind here");
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  harness::require_throws<std::exception>(
      [&] {
        vorn::listen(f.paths, registration, {.once = true, .pulse_interval = 3600s}, sink, {});
      },
      harness::message_contains("ermission denied"), "the loop went on without a delivery record");
  harness::require_eq(out.str(), std::string{}, "printed before its record could be made");
}

HARNESS_TEST(listen_clears_only_abandoned_temporary_files) {
  ListenerFixture f;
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

HARNESS_TEST(listen_moves_delivered_messages_past_the_retention_into_the_archive) {
  ListenerFixture f;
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
HARNESS_TEST(listen_archives_nothing_over_a_message_of_the_same_name) {
  ListenerFixture f;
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

HARNESS_TEST(listen_says_once_when_the_archive_cannot_be_made_and_keeps_the_history) {
  ListenerFixture f;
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

HARNESS_TEST(listen_stops_between_batches_of_a_long_archive_sweep) {
  ListenerFixture f;
  const auto history = seed_history(f, 1000, 3h);
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  // The stop comes as soon as the first message has moved.
  const auto sweeping = [&] {
    std::error_code none;
    return !std::filesystem::is_empty(f.paths.archive, none) && !none;
  };
  const auto code = vorn::listen(f.paths, registration, {.pulse_interval = 3600s, .retention = 2h},
                                 sink, {sweeping, {}, {}});
  harness::require_eq(code, 0);
  const auto archived = vorn::message_names(f.paths.archive).size();
  const auto left = vorn::message_names(f.paths.inbox).size();
  HARNESS_REQUIRE(archived < history.size());
  harness::require_eq(archived + left, history.size(), "messages lost");
}

HARNESS_TEST(listen_says_a_few_warnings_of_one_pass_and_counts_the_rest) {
  ListenerFixture f;
  std::filesystem::create_directories(f.paths.inbox);
  for (int i = 0; i < 40; ++i) {
    vorn_test::write_text(f.paths.inbox / ("notes-" + std::to_string(i) + ".txt"), "x");
  }
  const auto good = vorn::post_message(f.paths.inbox, "good");
  const auto run = listen_once(f);
  harness::require_eq(run.out, "MESSAGE " + good + " 4\ngood\n");
  const auto lines = std::count(run.warnings.begin(), run.warnings.end(), '\n');
  HARNESS_REQUIRE(lines < 10);
  vorn_test::require_contains(
      run.warnings, "and " + std::to_string(40 - lines + 1) + " more like these", run.warnings);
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

// A listener loop on a thread of its own until stop(), keeping what it printed and warned.
class RunningListener {
 public:
  RunningListener(const ListenerFixture& f, vorn::ListenOptions options)
      : lock_(vorn::ListenerLock::take(f.paths)),
        registration_(f.paths, "unit", lock_, false),
        options_(options),
        loop_([this, &f] {
          vorn_test::StreamOutput sink(out_);
          try {
            vorn::listen(f.paths, registration_, options_, sink,
                         {[this] { return stop_.load(); },
                          {},
                          [this](const std::string& text) { warnings_ += text + "\n"; }});
          } catch (const std::exception& error) {
            error_ = error.what();
          }
          ended_ = true;
        }) {}
  ~RunningListener() { stop(); }

  void stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  // Both once stopped.
  std::string out() const { return out_.str(); }
  const std::string& warnings() const { return warnings_; }
  /// Whether the loop ended by itself; error() is what it threw, if it did.
  bool ended() const { return ended_; }
  const std::string& error() const { return error_; }

 private:
  vorn::ListenerLock lock_;
  vorn::Registration registration_;
  vorn::ListenOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::ostringstream out_;
  std::string warnings_;
  std::string error_;
  std::thread loop_;
};

}  // namespace

HARNESS_TEST(listen_gives_the_inbox_a_fresh_directory_after_a_large_move_and_loses_nothing) {
  ListenerFixture f;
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

// The record made ahead waits through the idle spell before the next delivery takes it: the
// delivery must not take its time too, or a restart soon after archives a fresh message.
HARNESS_TEST(listen_records_a_delivery_at_its_own_time_after_an_idle_spell) {
  ListenerFixture f;
  RunningListener listener(f, {.pulse_interval = 3600s});
  wait_for([&] { return !records_ahead(f.paths).empty(); }, "the record made ahead");
  std::this_thread::sleep_for(2500ms);
  // In whole seconds, since the MinGW runtime reads a file's time no finer; the record made
  // ahead is still more than a second older than that.
  const auto sent =
      std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now());
  const auto name = vorn::post_message(f.paths.inbox, "after a pause");
  const vorn::DeliveredSet delivered(f.paths.delivered);
  wait_for([&] { return delivered.contains(name); }, "the delivery");
  listener.stop();
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
      sent - std::filesystem::last_write_time(delivered.marker(name)));
  if (late >= 500ms) {
    harness::fail("the delivery was recorded " + std::to_string(late.count()) +
                  " ms before the message was sent");
  }
}

// A record dated ahead (a clock that jumped) counts as delivered at the start, so it neither
// stays for ever nor holds up the deliveries recorded after it.
HARNESS_TEST(listen_archives_past_a_delivery_record_dated_in_the_future) {
  ListenerFixture f;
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

// Once its directories are still, a listener keeps the summary that `list` reads in place of
// its inbox.
HARNESS_TEST(listen_keeps_a_summary_of_what_waits_once_its_inbox_is_still) {
  ListenerFixture f;
  const auto name = vorn::post_message(f.paths.inbox, "one");
  RunningListener listener(f, {.pulse_interval = 3600s});
  const auto summary = vorn::undelivered_summary_path(f.paths);
  wait_for([&] { return vorn::DeliveredSet(f.paths.delivered).contains(name); }, "the delivery");
  wait_for([&] { return std::filesystem::exists(summary); }, "the summary");
  const auto text = vorn_test::read_text(summary);
  harness::require_eq(text.substr(text.find('\n') + 1, 2), std::string{"0 "}, text);
  harness::require_eq(vorn::count_undelivered(f.paths), std::size_t{0});
}

HARNESS_TEST(listen_delivers_at_once_into_an_inbox_replaced_or_removed_under_it) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& inbox)> change;
    bool inbox_is_a_link = false;
  };
  std::vector<Case> cases = {
      {"renamed away",
       [](const auto& inbox) { std::filesystem::rename(inbox, inbox.parent_path() / "old"); }},
      {"removed", [](const auto& inbox) { std::filesystem::remove_all(inbox); }},
      {"replaced by a fresh directory",
       [](const auto& inbox) {
         std::filesystem::rename(inbox, inbox.parent_path() / "old");
         std::filesystem::create_directory(inbox);
       }},
  };
#ifndef _WIN32
  // A link keeps the directory it named alive: the change shows in nothing that directory sees.
  cases.push_back({"a link pointed at another directory",
                   [](const auto& inbox) {
                     const auto other = inbox.parent_path() / "other-inbox";
                     std::filesystem::create_directory(other);
                     std::filesystem::create_directory_symlink(other, inbox.string() + ".new");
                     std::filesystem::rename(inbox.string() + ".new", inbox);
                   },
                   true});
  // send makes the inbox again, as a directory.
  cases.push_back(
      {"a link removed", [](const auto& inbox) { std::filesystem::remove(inbox); }, true});
#endif
  for (const auto& c : cases) {
    ListenerFixture f;
    if (c.inbox_is_a_link) {
      const auto linked = f.paths.dir / "linked-inbox";
      std::filesystem::create_directories(linked);
      std::filesystem::create_directory_symlink(linked, f.paths.inbox);
    }
    vorn::DeliveredSet delivered(f.paths.delivered);
    // Far from the safety rescan: only following the new directory delivers in time.
    RunningListener listener(f, {.pulse_interval = 3600s});
    const auto before = vorn::post_message(f.paths.inbox, "before");
    wait_for([&] { return delivered.contains(before); }, "the message before the change");
    c.change(f.paths.inbox);
    const auto after = vorn::post_message(f.paths.inbox, "after");
    wait_for([&] { return delivered.contains(after); }, c.what);
    listener.stop();
    harness::require_eq(listener.out(),
                        "MESSAGE " + before + " 6\nbefore\nMESSAGE " + after + " 5\nafter\n",
                        c.what);
  }
}

// Pulses that take longer than their interval (a host manifest of many plugins read at every
// pulse) leave the loop a look at its notifications between them: mail never waits on pulses.
HARNESS_TEST(listen_delivers_between_pulses_slower_than_their_interval) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::filesystem::create_directories(f.paths.inbox);
  vorn::DeliveredSet delivered(f.paths.delivered);
  std::atomic<int> pulses{0};
  std::ostringstream out;
  // Stopped as the test ends, whether it passed or not.
  std::jthread loop([&](std::stop_token stop) {
    vorn_test::StreamOutput sink(out);
    vorn::listen(f.paths, registration, {.pulse_interval = 1ms}, sink,
                 {[&] { return stop.stop_requested(); },
                  [&]() -> std::optional<int> {
                    ++pulses;
                    std::this_thread::sleep_for(3ms);
                    return std::nullopt;
                  },
                  [](const std::string&) {}});
  });
  wait_for([&] { return pulses > 0; }, "the first pulse");
  const auto name = vorn::post_message(f.paths.inbox, "between pulses");
  wait_for([&] { return delivered.contains(name); }, "the message sent between pulses");
}

// A listener that lost its id stops through its stop hook: from the moment that says so, what
// is in the listener directory belongs to the listener that took the id.
HARNESS_TEST(a_listener_told_to_stop_delivers_and_makes_nothing_more) {
  {
    ListenerFixture f;
    const auto lock = vorn::ListenerLock::take(f.paths);
    vorn::Registration registration(f.paths, "unit", lock, false);
    const auto first = vorn::post_message(f.paths.inbox, "first");
    const auto second = vorn::post_message(f.paths.inbox, "second");
    // The stop comes while the first frame is written, as a lost lock file would be noticed.
    struct StoppingOutput final : vorn::Output {
      std::ostringstream out;
      std::atomic<bool> stop{false};
      std::error_code write(std::string_view bytes) override {
        out << bytes;
        stop = true;
        return {};
      }
    } sink;
    const auto code = vorn::listen(f.paths, registration, {.pulse_interval = 3600s}, sink,
                                   {[&] { return sink.stop.load(); }, {}, {}});
    harness::require_eq(code, 0, "stopped during a delivery");
    harness::require_eq(sink.out.str(), "MESSAGE " + first + " 5\nfirst\n");
    HARNESS_REQUIRE(!vorn::DeliveredSet(f.paths.delivered).contains(second));
  }
  {
    ListenerFixture f;
    const auto lock = vorn::ListenerLock::take(f.paths);
    vorn::Registration registration(f.paths, "unit", lock, false);
    std::atomic<bool> stop{false};
    std::ostringstream out;
    std::jthread loop([&] {
      vorn_test::StreamOutput sink(out);
      vorn::listen(f.paths, registration, {.pulse_interval = 3600s}, sink,
                   {[&] { return stop.load(); }, {}, [](const std::string&) {}});
    });
    wait_for([&] { return !records_ahead(f.paths).empty(); }, "the listener to wait");
    // The stop comes as the inbox goes, as when the whole listener directory went.
    stop = true;
    std::filesystem::remove(f.paths.inbox);
    loop.join();
    HARNESS_REQUIRE(!std::filesystem::exists(f.paths.inbox));
  }
}

// The record made ahead lies outside delivered/: that it can move in there is not known by
// making it. A delivered/ gone under the running listener must stop it before it prints.
HARNESS_TEST(listen_stops_before_printing_when_delivered_is_gone_under_it) {
  ListenerFixture f;
  vorn::DeliveredSet delivered(f.paths.delivered);
  RunningListener listener(f, {.pulse_interval = 3600s});
  const auto first = vorn::post_message(f.paths.inbox, "first");
  wait_for([&] { return delivered.contains(first); }, "the first message");
  // Windows refuses to remove a directory that the listener has open at that moment (it reads
  // delivered/ after a delivery too): removed once it has not.
  wait_for(
      [&] {
        std::error_code busy;
        std::filesystem::remove_all(f.paths.delivered, busy);
        return !busy;
      },
      "delivered/ to go");
  vorn::post_message(f.paths.inbox, "must not be printed");
  wait_for([&] { return listener.ended(); }, "the listener to stop");
  vorn_test::require_contains(listener.error(), "replace", listener.error());
  harness::require_eq(vorn_test::parse_poll_output(listener.out()).messages.size(), std::size_t{1},
                      "printed before its record could be placed: " + listener.out());
}

HARNESS_TEST(listen_frames_a_file_written_in_place_once_its_writer_closed_it) {
  struct Case {
    const char* what;
    bool created_before_the_start;
  };
  const Case cases[] = {{"created while listening", false}, {"created before the start", true}};
  for (const auto& c : cases) {
    ListenerFixture f;
    std::filesystem::create_directories(f.paths.inbox);
    vorn::DeliveredSet delivered(f.paths.delivered);
    const std::string name = "0-hand-0123.msg";
    std::optional<std::ofstream> writer;
    if (c.created_before_the_start) writer.emplace(f.paths.inbox / name, std::ios::binary);
    RunningListener listener(f, {.pulse_interval = 3600s});
    // Once this one is out, the listener has seen the file, open and empty, too.
    const auto seen = vorn::post_message(f.paths.inbox, "seen");
    wait_for([&] { return delivered.contains(seen); }, "a message sent beside it");
    if (!c.created_before_the_start) {
      writer.emplace(f.paths.inbox / name, std::ios::binary);
      std::this_thread::sleep_for(600ms);
    }
    *writer << "written in place";
    writer.reset();
    wait_for([&] { return delivered.contains(name); }, c.what);
    listener.stop();
    const auto frames = vorn_test::parse_poll_output(listener.out()).messages;
    const auto framed = std::find_if(frames.begin(), frames.end(),
                                     [&](const auto& frame) { return frame.name == name; });
    HARNESS_REQUIRE(framed != frames.end());
    harness::require_eq(framed->body, std::string{"written in place"}, c.what);
  }
}

#ifndef _WIN32
// On Linux a file's name appears a moment before the writer creating it holds it open for
// writing; a listener that took it then framed it empty and recorded it, and the bytes that came
// next were never delivered. A file linked in empty is in that moment for as long as the test
// likes, until its creator opens it.
HARNESS_TEST(listen_waits_for_the_creator_of_a_file_that_appeared_empty) {
  ListenerFixture f;
  std::filesystem::create_directories(f.paths.inbox);
  vorn::DeliveredSet delivered(f.paths.delivered);
  RunningListener listener(f, {.pulse_interval = 3600s});
  const auto seen = vorn::post_message(f.paths.inbox, "seen");
  wait_for([&] { return delivered.contains(seen); }, "the listener to listen");
  const std::string name = "0-created-0123.msg";
  const auto made = f.plugin_home.path() / name;
  std::ofstream(made, std::ios::binary).close();
  std::filesystem::create_hard_link(made, f.paths.inbox / name);
  std::this_thread::sleep_for(100ms);
  std::ofstream(f.paths.inbox / name, std::ios::binary | std::ios::app) << "written in place";
  wait_for([&] { return delivered.contains(name); }, "the file written in place");
  listener.stop();
  const auto frames = vorn_test::parse_poll_output(listener.out()).messages;
  const auto framed = std::find_if(frames.begin(), frames.end(),
                                   [&](const auto& frame) { return frame.name == name; });
  HARNESS_REQUIRE(framed != frames.end());
  harness::require_eq(framed->body, std::string{"written in place"});
}
#endif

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
HARNESS_TEST(listen_takes_back_what_a_cut_short_compaction_left) {
  ListenerFixture f;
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

HARNESS_TEST(listen_reports_an_unreadable_message_once_and_delivers_past_it) {
  ListenerFixture f;
  const auto stuck = vorn::post_message(f.paths.inbox, "locked");
  const auto later = vorn::post_message(f.paths.inbox, "later");
  std::filesystem::permissions(f.paths.inbox / stuck, std::filesystem::perms::none);
  if (std::ifstream(f.paths.inbox / stuck)) {
    harness::skip("permissions do not bind here (an administrator, Windows)");
  }
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  std::string warnings;
  int pulses = 0;
  vorn::listen(f.paths, registration, {.pulse_interval = 10ms}, sink,
               {{},
                [&]() -> std::optional<int> {
                  if (++pulses < 3) return std::nullopt;
                  return 0;
                },
                [&](const std::string& text) { warnings += text + "\n"; }});
  harness::require_eq(out.str(), "MESSAGE " + later + " 5\nlater\n");
  // Tried at every pulse, said once.
  vorn_test::require_contains(warnings, stuck, warnings);
  harness::require_eq(warnings.find(stuck) == warnings.rfind(stuck), true, warnings);
  vorn_test::require_contains(vorn_test::read_text(vorn::stuck_note_path(f.paths)), stuck,
                              "stuck note");
  HARNESS_REQUIRE(!vorn::DeliveredSet(f.paths.delivered).contains(stuck));
}

HARNESS_TEST(listener_lock_keeps_a_second_listener_out_across_a_relay) {
  ListenerFixture f;
  std::optional<vorn::ListenerLock> parent = vorn::ListenerLock::take(f.paths);
  const auto duplicate = [&](const char* when) {
    harness::require_throws<vorn::DuplicateListener>(
        [&] { vorn::ListenerLock::take(f.paths); },
        [&](const vorn::DuplicateListener& error) {
          harness::require_eq(error.pid, platform::current_process_id(), when);
          return true;
        },
        std::string{"a second listener kept out "} + when);
  };
  duplicate("while the first holds it");
  // Relaying: the child takes the listener's slot, and a newcomer is still kept out, by the
  // parent's slot while the parent lives and by the child's once the parent is gone.
  parent->pass_on();
  {
    const auto child = vorn::ListenerLock::take_over(f.paths);
    duplicate("while a handoff child listens");
    parent.reset();
    duplicate("after the relaying parent went");
  }
  vorn::ListenerLock::take(f.paths);
}

HARNESS_TEST(a_listener_notices_when_its_directory_or_lock_file_is_replaced) {
  struct Case {
    const char* name;
    std::function<void(const vorn::ListenerPaths&)> change;
    bool still_holds;
  };
  const Case cases[] = {
      {"untouched", [](const vorn::ListenerPaths&) {}, true},
      {"ready and record removed",
       [](const vorn::ListenerPaths& p) {
         std::filesystem::remove(p.ready);
         std::filesystem::remove(p.info);
       },
       true},
#ifndef _WIN32
      // Windows keeps a file removed while open under its name until it is closed, and refuses
      // to replace it: while a listener runs, no other lock file can take its place there.
      {"lock file removed", [](const vorn::ListenerPaths& p) { std::filesystem::remove(p.lock); },
       false},
      {"lock file replaced",
       [](const vorn::ListenerPaths& p) { platform::replace_file(p.lock, "1"); }, false},
      {"directory removed",
       [](const vorn::ListenerPaths& p) { std::filesystem::remove_all(p.dir); }, false},
#endif
  };
  for (const auto& c : cases) {
    ListenerFixture f;
    const auto lock = vorn::ListenerLock::take(f.paths);
    vorn::Registration registration(f.paths, "unit", lock, false);
    c.change(f.paths);
    harness::require_eq(registration.still_holds(), c.still_holds, c.name);
    if (c.still_holds) continue;
    // Its files are the next listener's, who may be writing them as this one goes.
    const auto record = platform::read_file(f.paths.info).bytes;
    const bool ready = std::filesystem::exists(f.paths.ready);
    const bool dir = std::filesystem::exists(f.paths.dir);
    registration.heartbeat();
    registration.release();
    harness::require_eq(platform::read_file(f.paths.info).bytes, record, c.name);
    harness::require_eq(std::filesystem::exists(f.paths.ready), ready, c.name);
    harness::require_eq(std::filesystem::exists(f.paths.dir), dir, c.name);
  }
}

HARNESS_TEST(heartbeats_go_on_while_readers_hold_the_record_open) {
  ListenerFixture f;
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::atomic<bool> stop{false};
  // A reader as ordinary streams open files: on Windows without sharing their deletion, which
  // holds up a rename over the file while it is open.
  std::jthread reader([&] {
    while (!stop) {
      {
        std::ifstream record(f.paths.info);
        std::string text;
        std::getline(record, text);
      }
      // As often as a `vorn list` in a tight loop could.
      std::this_thread::sleep_for(1ms);
    }
  });
  int failed = 0;
  for (int i = 0; i < 200; ++i) failed += registration.heartbeat() ? 1 : 0;
  stop = true;
  harness::require_eq(failed, 0, "failed heartbeats");
  HARNESS_REQUIRE(!f.record().heartbeat.empty());
}

HARNESS_TEST(setup_archives_only_the_messages_listed_when_the_listener_started) {
  ListenerFixture f;
  const auto earlier = vorn::post_message(f.paths.inbox, "earlier");
  const auto listed = vorn::message_names(f.paths.inbox);
  const auto later = vorn::post_message(f.paths.inbox, "sent after the start");
  harness::require_eq(vorn::archive_messages(f.paths.inbox, f.paths.archive, listed),
                      std::size_t{1});
  harness::require_eq(vorn_test::listed(vorn::message_names(f.paths.inbox)),
                      vorn_test::listed({later}));
  harness::require_eq(vorn_test::listed(vorn::message_names(f.paths.archive)),
                      vorn_test::listed({earlier}));
}
