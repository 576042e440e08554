// The listener directory's owner in-process: once the listener lost its id, no write of any
// part of it changes anything there, whatever its stop hook says.

#include "vorn/listener_directory.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "listening.hpp"
#include "platform/file.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"
#include "vorn/registration.hpp"

using namespace std::chrono_literals;
using test_support::wait_for;
using vorn_test::ListenerFixture;
using vorn_test::require_unchanged;
using vorn_test::snapshot;
using vorn_test::StartedListener;

namespace {

struct LossCase {
  const char* name;
  std::function<void(vorn::ListenerLock& lock, const vorn::ListenerPaths& paths)> lose;
};

// The ways a listener loses its id while it runs.
const LossCase kLosses[] = {
    {"the slot passed on to a handoff child",
     [](vorn::ListenerLock& lock, const vorn::ListenerPaths&) { lock.pass_on(); }},
#ifndef _WIN32
    // Windows keeps an open file's name and refuses to replace it: there the lock file stays.
    {"the lock file removed",
     [](vorn::ListenerLock&, const vorn::ListenerPaths& paths) {
       std::filesystem::remove(paths.lock);
     }},
    {"the lock file replaced",
     [](vorn::ListenerLock&, const vorn::ListenerPaths& paths) {
       platform::replace_file(paths.lock, "1");
     }},
#endif
};

}  // namespace

// Each kind of write the listener makes, asked for once the id is gone.
HARNESS_TEST(a_listener_directory_refuses_every_write_once_the_id_is_lost) {
  using Write = std::function<void(const vorn::ListenerDirectory&, const vorn::ListenerPaths&)>;
  struct WriteCase {
    const char* name;
    Write write;
  };
  const WriteCase writes[] = {
      {"make a directory", [](const auto& d, const auto& p) { d.create_directories(p.archive); }},
      {"replace a file", [](const auto& d, const auto& p) { d.replace_file(p.info, "{}"); }},
      {"remove a file", [](const auto& d, const auto& p) { d.remove(p.ready); }},
      {"remove a temporary file",
       [](const auto& d, const auto& p) {
         std::error_code error;
         d.remove_unless_held(p.dir / ".tmp-left", error);
       }},
      {"move a message into the archive",
       [](const auto& d, const auto&) { vorn::archive_message(d, "1-kept.msg"); }},
      {"date a record",
       [](const auto& d, const auto& p) {
         std::error_code error;
         d.set_write_time(p.delivered / "0-old.msg", std::filesystem::file_time_type{}, error);
       }},
      {"make a record ahead",
       [](const auto& d, const auto& p) {
         d.make_pending(p.record_ahead("lost"), p.record_ahead("lost"));
       }},
      {"finish a compaction", [](const auto& d, const auto&) { vorn::finish_compaction(d); }},
      {"make a fresh inbox",
       [](const auto& d, const auto& p) { d.create_directory(p.dir / "fresh", p.inbox); }},
      {"swap the inbox for a fresh one",
       [](const auto& d, const auto& p) { d.exchange_directories(p.inbox, p.compacting); }},
  };
  for (const auto& loss : kLosses) {
    for (const auto& write : writes) {
      const auto what = std::string{loss.name} + ", " + write.name;
      ListenerFixture f;
      StartedListener listener(f.paths);
      for (const auto& dir : {f.paths.delivered, f.paths.compacting}) {
        std::filesystem::create_directories(dir);
      }
      vorn_test::write_text(f.paths.inbox / "1-kept.msg", "kept");
      vorn_test::write_text(f.paths.compacting / "2-aside.msg", "aside");
      vorn_test::write_text(f.paths.delivered / "0-old.msg", "");
      vorn_test::write_text(f.paths.dir / ".tmp-left", "");
      loss.lose(listener.lock(), f.paths);
      const auto before = snapshot(f.paths.dir);
      harness::require_throws<vorn::DirectoryLost>(
          [&] { write.write(listener.registration().directory(), f.paths); },
          harness::message_contains("no longer holds its id"), what);
      require_unchanged(before, f.paths.dir, what);
    }
  }
}

// A record made ahead while the id was ours is neither put in place nor removed after the loss:
// it is left, closed, for the next listener's start to clear.
HARNESS_TEST(a_record_made_ahead_stays_as_it_is_once_the_id_is_lost) {
  using Record = std::unique_ptr<platform::PendingFile>;
  struct Case {
    const char* name;
    std::function<void(const vorn::ListenerDirectory&, Record&, const std::filesystem::path&)>
        give_up;
  };
  const Case cases[] = {
      {"named as a record",
       [](const auto& d, Record& record, const auto& marker) {
         harness::require_throws<vorn::DirectoryLost>([&] { d.link_as(*record, marker); });
         d.discard(record);
       }},
      {"committed as a record",
       [](const auto& d, Record& record, const auto& marker) {
         harness::require_throws<vorn::DirectoryLost>(
             [&] { d.commit_as(std::move(record), marker, platform::Flush::later); });
       }},
      {"given up", [](const auto& d, Record& record, const auto&) { d.discard(record); }},
  };
  for (const auto& loss : kLosses) {
    for (const auto& c : cases) {
      const auto what = std::string{loss.name} + ", " + c.name;
      ListenerFixture f;
      StartedListener listener(f.paths);
      const auto& directory = listener.registration().directory();
      directory.create_directories(f.paths.delivered);
      const auto ahead = f.paths.record_ahead("lost");
      auto record = directory.make_pending(ahead, ahead);
      loss.lose(listener.lock(), f.paths);
      const auto before = snapshot(f.paths.dir);
      c.give_up(directory, record, f.paths.delivered / "1-after.msg");
      harness::require_eq(record == nullptr, true, what);
      require_unchanged(before, f.paths.dir, what);
    }
  }
}

// The loop asks its stop hook before each delivery; here the hook never says stop, so only the
// directory's refusals can keep the rule. A message that arrives after the loss is what makes
// a listener write: its record, and the summary and notes after it.
HARNESS_TEST(a_listener_that_lost_its_id_changes_nothing_in_its_directory) {
  for (const auto& loss : kLosses) {
    ListenerFixture f;
    StartedListener listener(f.paths);
    std::atomic<bool> stop{false};
    std::atomic<bool> took{false};
    // The loss happens on the listener's own thread, in its stop hook, as a relay's would.
    std::atomic<bool> lose{false};
    std::atomic<bool> lost{false};
    const auto stop_hook = [&] {
      if (lose.exchange(false)) {
        loss.lose(listener.lock(), f.paths);
        lost = true;
      }
      return stop.load();
    };
    struct TakingOutput final : vorn::Output {
      std::atomic<bool>& took;
      explicit TakingOutput(std::atomic<bool>& took) : took(took) {}
      std::error_code write(std::string_view) override {
        took = true;
        return {};
      }
    } sink{took};
    std::string error;
    std::jthread loop([&] {
      try {
        listener.listen({.pulse_interval = 3600s}, sink,
                        {stop_hook, {}, [](const std::string&) {}});
      } catch (const std::exception& thrown) {
        error = thrown.what();
      }
    });
    wait_for([&] { return !vorn_test::records_ahead(f.paths).empty(); }, "the listener to wait");
    lose = true;
    wait_for([&] { return lost.load(); }, "the listener to lose its id");
    auto before = snapshot(f.paths.dir);
    // The sender's own change, which is not the listener's.
    vorn_test::write_text(f.paths.inbox / "1-after.msg", "after the loss");
    auto sent = snapshot(f.paths.dir);
    for (const auto* name : {"inbox", "inbox/1-after.msg"}) before[name] = sent[name];
    wait_for([&] { return took.load(); }, "the listener to take the message");
    // Long enough for the record's flush and a summary of directories that are still.
    std::this_thread::sleep_for(100ms);
    stop = true;
    loop.join();
    harness::require_eq(error, std::string{}, loss.name);
    require_unchanged(before, f.paths.dir, loss.name);
  }
}
