// The listener in-process: registration and its release, the delivery loop, its pulse and
// what happens when its output fails.

#include "vorn/listener.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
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
    vorn::Registration registration(f.paths, "unit", false);
    HARNESS_REQUIRE(std::filesystem::exists(f.paths.ready));
    HARNESS_REQUIRE(std::filesystem::is_directory(f.paths.inbox));
    harness::require_eq(f.record().pid, platform::current_process_id());
    harness::require_eq(f.record().state, std::string{"listener"});
    harness::require_eq(vorn::listener_state(f.paths) == vorn::ListenerState::live, true);
    // This process's own registration is no duplicate of itself.
    HARNESS_REQUIRE(!vorn::other_live_listener(f.paths).has_value());
    registration.heartbeat();
    HARNESS_REQUIRE(!f.record().heartbeat.empty());
  }
  HARNESS_REQUIRE(!std::filesystem::exists(f.paths.ready));
  harness::require_eq(f.record().state, std::string{"stopped"});
  harness::require_eq(vorn::listener_state(f.paths) == vorn::ListenerState::stopped, true);
}

HARNESS_TEST(registration_taken_over_is_left_to_the_new_owner) {
  ListenerFixture f;
  vorn::Registration registration(f.paths, "unit", false);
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
  vorn::Registration registration(f.paths, "unit", false);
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
  vorn::Registration registration(f.paths, "unit", false);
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
  vorn::Registration registration(f.paths, "unit", false);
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
