// The listener's hold on its id in-process: the lock that keeps a second listener out, the
// registration on disk and its release, and what a listener that lost its id leaves alone.

#include "vorn/registration.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listening.hpp"
#include "platform/file.hpp"
#include "platform/self.hpp"

using namespace std::chrono_literals;
using vorn_test::ListenerFixture;

HARNESS_FIXTURE_TEST(registration_marks_live_then_stopped_on_release, ListenerFixture& f) {
  {
    vorn_test::StartedListener listener(f.paths);
    auto& registration = listener.registration();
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

HARNESS_FIXTURE_TEST(registration_taken_over_is_left_to_the_new_owner, ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
  auto& registration = listener.registration();
  auto successor = f.record();
  successor.pid = platform::current_process_id() + 1;
  platform::replace_file(f.paths.info, successor.to_json());
  registration.heartbeat();
  registration.release();
  HARNESS_REQUIRE(std::filesystem::exists(f.paths.ready));
  harness::require_eq(f.record().pid, successor.pid);
  harness::require_eq(f.record().state, std::string{"listener"});
  harness::require_eq(f.record().heartbeat, std::string{});
}

HARNESS_FIXTURE_TEST(listener_lock_keeps_a_second_listener_out_across_a_relay, ListenerFixture& f) {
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
    vorn_test::StartedListener listener(f.paths);
    auto& registration = listener.registration();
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

HARNESS_FIXTURE_TEST(heartbeats_go_on_while_readers_hold_the_record_open, ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
  auto& registration = listener.registration();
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
