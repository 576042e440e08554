// The listener in-process: registration and its release, the delivery loop, its pulse and
// what happens when its output fails.

#include "vorn/listener.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "vorn/inbox.hpp"
#include "vorn/post.hpp"

using namespace std::chrono_literals;

namespace {

struct ListenerFixture {
  platform::TempDir plugin_home;
  vorn::ListenerPaths paths{plugin_home.path(), "unit"};

  vorn::ListenerRecord record() const {
    return harness::require_value(vorn::read_record(paths.info), "listener record");
  }
};

// Waits (bounded, so a broken loop fails instead of hanging) until `done` holds.
template <typename Condition>
void wait_for(Condition done, const char* what) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  if (!done()) harness::fail(std::string{"gave up waiting for "} + what);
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
    code = vorn::listen(f.paths, registration, {.pulse_interval = 3600s}, out,
                        {[&] { return stop.load(); }, {}});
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
  int pulses = 0;
  const auto code = vorn::listen(f.paths, registration, {.psyche = true, .pulse_interval = 10ms},
                                 out, {{}, [&]() -> std::optional<int> {
                                         if (++pulses < 3) return std::nullopt;
                                         return 2;
                                       }});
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
  const auto code =
      vorn::listen(f.paths, registration, {.once = true, .pulse_interval = 3600s}, out, {});
  harness::require_eq(code, 1);
  const vorn::DeliveredSet delivered(f.paths.delivered);
  harness::require_eq(vorn_test::listed(delivered.undelivered(f.paths.inbox)),
                      vorn_test::listed({name}));
}

HARNESS_TEST(listener_lock_keeps_a_second_listener_out_across_a_relay) {
  ListenerFixture f;
  std::optional<vorn::ListenerLock> parent = vorn::ListenerLock::take(f.paths);
  const auto duplicate = [&](const char* when) {
    try {
      vorn::ListenerLock::take(f.paths);
    } catch (const vorn::DuplicateListener& error) {
      harness::require_eq(error.pid, platform::current_process_id(), when);
      return;
    }
    harness::fail(std::string{"a second listener took the id "} + when);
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
  for (int i = 0; i < 200; ++i) failed += registration.heartbeat() ? 0 : 1;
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
