// Framing in-process: which inbox entries become frames and when, whole messages of any size,
// and the delivery record that must be sure to land before a frame goes out.

#include "vorn/framing.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "platform/file.hpp"
#include "sandbox.hpp"
#include "support/binding_permissions.hpp"
#include "support/files.hpp"
#include "vorn/inbox.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"

using namespace std::chrono_literals;
using test_support::wait_for;
using vorn_test::listen_once;
using vorn_test::ListenerFixture;
using vorn_test::records_ahead;
using vorn_test::RunningListener;

namespace {

// Requires a frame of `name` with `body` among what a listener printed; `what` names the case.
void require_framed(const std::string& out, const std::string& name, const std::string& body,
                    std::string_view what = {},
                    std::source_location where = std::source_location::current()) {
  const auto frames = vorn_test::parse_poll_output(out).messages;
  const auto framed = std::find_if(frames.begin(), frames.end(),
                                   [&](const auto& frame) { return frame.name == name; });
  if (framed == frames.end()) harness::fail(std::string{what} + ": no frame of " + name, where);
  harness::require_eq(framed->body, body, what, where);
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

HARNESS_FIXTURE_TEST(listen_streams_a_message_larger_than_its_buffer_whole, ListenerFixture& f) {
  std::string body(1'000'003, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const auto name = vorn::post_message(f.paths.inbox, body);
  const auto run = listen_once(f);
  harness::require_eq(run.code, 0);
  HARNESS_REQUIRE(run.out == "MESSAGE " + name + " 1000003\n" + body + "\n");
  HARNESS_REQUIRE(vorn::DeliveredSet(f.paths.delivered).contains(name));
}

HARNESS_FIXTURE_TEST(listen_leaves_only_delivery_records_behind_even_after_a_killed_run,
                     ListenerFixture& f) {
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
    const vorn_test::HeldDirectory held(f.paths);
    std::filesystem::create_directories(f.paths.delivered);
    const auto name = vorn::post_message(f.paths.inbox, "for the new one");
    std::ostringstream stale_out;
    std::ostringstream new_out;
    vorn_test::StreamOutput stale_sink(stale_out);
    vorn_test::StreamOutput new_sink(new_out);
    auto stale = std::make_unique<vorn::Framer>(held.directory(), stale_sink);
    vorn::Framer fresh(held.directory(), new_sink);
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

HARNESS_FIXTURE_TEST(listen_reports_a_delivery_record_it_cannot_write_before_printing,
                     ListenerFixture& f) {
  vorn_test::StartedListener listener(f.paths);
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
      [&] { listener.listen({.once = true, .pulse_interval = 3600s}, sink, {}); },
      harness::message_contains("ermission denied"), "the loop went on without a delivery record");
  harness::require_eq(out.str(), std::string{}, "printed before its record could be made");
}

// The record made ahead waits through the idle spell before the next delivery takes it: the
// delivery must not take its time too, or a restart soon after archives a fresh message.
HARNESS_FIXTURE_TEST(listen_records_a_delivery_at_its_own_time_after_an_idle_spell,
                     ListenerFixture& f) {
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

// The record made ahead lies outside delivered/: that it can move in there is not known by
// making it. A delivered/ gone under the running listener must stop it before it prints.
HARNESS_FIXTURE_TEST(listen_stops_before_printing_when_delivered_is_gone_under_it,
                     ListenerFixture& f) {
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
    require_framed(listener.out(), name, "written in place", c.what);
  }
}

#ifndef _WIN32
// On Linux a file's name appears a moment before the writer creating it holds it open for
// writing; a listener that took it then framed it empty and recorded it, and the bytes that came
// next were never delivered. A file linked in empty is in that moment for as long as the test
// likes, until its creator opens it.
HARNESS_FIXTURE_TEST(listen_waits_for_the_creator_of_a_file_that_appeared_empty,
                     ListenerFixture& f) {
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
  require_framed(listener.out(), name, "written in place");
}
#endif
