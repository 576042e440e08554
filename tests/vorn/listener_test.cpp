// The delivery loop in-process: messages delivered as they arrive, pulses and the exit code of
// a handoff, a failed output, warnings in bounds, an inbox replaced under it, and a stop.

#include "vorn/listener.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"
#include "vorn/inbox.hpp"
#include "vorn/post.hpp"

using namespace std::chrono_literals;
using test_support::wait_for;
using vorn_test::listen_once;
using vorn_test::ListenerFixture;
using vorn_test::records_ahead;
using vorn_test::RunningListener;

HARNESS_FIXTURE_TEST(listen_delivers_messages_as_they_arrive_until_stopped, ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
  const auto early = vorn::post_message(f.paths.inbox, "early");
  std::atomic<bool> stop{false};
  std::ostringstream out;
  int code = -1;
  std::thread loop([&] {
    vorn_test::StreamOutput sink(out);
    code = listener.listen({.pulse_interval = 3600s}, sink, {[&] { return stop.load(); }, {}, {}});
  });
  const auto late = vorn::post_message(f.paths.inbox, "late");
  wait_for([&] { return std::filesystem::exists(f.paths.delivered / late); }, "late delivery");
  stop = true;
  loop.join();
  harness::require_eq(code, 0);
  harness::require_eq(out.str(), "MESSAGE " + early + " 5\nearly\nMESSAGE " + late + " 4\nlate\n");
}

HARNESS_FIXTURE_TEST(listen_pulses_and_hands_the_exit_code_of_a_handoff_back, ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  int pulses = 0;
  const auto code = listener.listen({.psyche = true, .pulse_interval = 10ms}, sink,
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

HARNESS_FIXTURE_TEST(listen_with_failed_output_keeps_the_message_undelivered, ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
  const auto name = vorn::post_message(f.paths.inbox, "must not be lost");
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  vorn_test::StreamOutput sink(out);
  std::string warnings;
  const auto code = listener.listen({.once = true, .pulse_interval = 3600s}, sink,
                                    {{}, {}, [&](const std::string& text) { warnings += text; }});
  harness::require_eq(code, 1);
  const vorn::DeliveredSet delivered(f.paths.delivered);
  harness::require_eq(vorn_test::listed(delivered.undelivered(f.paths.inbox)),
                      vorn_test::listed({name}));
  // The reader learns why the listener stopped and what it leaves behind.
  harness::require_eq(warnings.find("1 message(s) stay undelivered") != std::string::npos, true,
                      warnings);
}

HARNESS_FIXTURE_TEST(listen_says_a_few_warnings_of_one_pass_and_counts_the_rest,
                     ListenerFixture& f) {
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

HARNESS_FIXTURE_TEST(listen_reports_an_unreadable_message_once_and_delivers_past_it,
                     ListenerFixture& f) {
  const auto stuck = vorn::post_message(f.paths.inbox, "locked");
  const auto later = vorn::post_message(f.paths.inbox, "later");
  std::filesystem::permissions(f.paths.inbox / stuck, std::filesystem::perms::none);
  if (std::ifstream(f.paths.inbox / stuck)) {
    harness::skip("permissions do not bind here (an administrator, Windows)");
  }
  vorn_test::StartedListener listener(f.paths);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  std::string warnings;
  int pulses = 0;
  listener.listen({.pulse_interval = 10ms}, sink,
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
HARNESS_FIXTURE_TEST(listen_delivers_between_pulses_slower_than_their_interval,
                     ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
  std::filesystem::create_directories(f.paths.inbox);
  vorn::DeliveredSet delivered(f.paths.delivered);
  std::atomic<int> pulses{0};
  std::ostringstream out;
  // Stopped as the test ends, whether it passed or not.
  std::jthread loop([&](std::stop_token stop) {
    vorn_test::StreamOutput sink(out);
    listener.listen({.pulse_interval = 1ms}, sink,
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
    vorn_test::StartedListener listener(f.paths);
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
    const auto code = listener.listen({.pulse_interval = 3600s}, sink,
                                      {[&] { return sink.stop.load(); }, {}, {}});
    harness::require_eq(code, 0, "stopped during a delivery");
    harness::require_eq(sink.out.str(), "MESSAGE " + first + " 5\nfirst\n");
    HARNESS_REQUIRE(!vorn::DeliveredSet(f.paths.delivered).contains(second));
  }
  {
    ListenerFixture f;
    vorn_test::StartedListener listener(f.paths);
    std::atomic<bool> stop{false};
    std::ostringstream out;
    std::jthread loop([&] {
      vorn_test::StreamOutput sink(out);
      listener.listen({.pulse_interval = 3600s}, sink,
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
