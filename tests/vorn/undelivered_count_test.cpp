// The count of undelivered messages that `list` shows, and the summary a listener keeps of it.

#include "vorn/undelivered_count.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listening.hpp"
#include "platform/temp_dir.hpp"
#include "sandbox.hpp"
#include "support/files.hpp"
#include "vorn/inbox.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"
#include "vorn/registration.hpp"

using namespace std::chrono_literals;
using test_support::wait_for;
using vorn_test::ListenerFixture;
using vorn_test::RunningListener;

namespace {

// An inbox with one undelivered and one delivered message, and a summary of it.
struct SummaryFixture {
  platform::TempDir plugin_home;
  vorn::ListenerPaths paths{plugin_home.path(), "unit"};

  SummaryFixture() {
    std::filesystem::create_directories(paths.inbox);
    std::filesystem::create_directories(paths.delivered);
    vorn_test::write_text(paths.inbox / "1-waiting.msg", "waiting");
    vorn_test::write_text(paths.inbox / "2-delivered.msg", "delivered");
    vorn_test::write_text(paths.delivered / "2-delivered.msg", "");
    summarize();
  }

  void summarize() const {
    // The summary is written only for directories that were still for a while.
    std::error_code error;
    for (const auto& dir : {paths.inbox, paths.delivered}) {
      std::filesystem::last_write_time(dir, std::filesystem::file_time_type::clock::now() - 1h,
                                       error);
    }
    if (error) std::this_thread::sleep_for(1500ms);
    std::filesystem::remove(vorn::undelivered_summary_path(paths));
    const vorn_test::HeldDirectory held(paths);
    vorn::UndeliveredSummary(held.directory()).refresh();
    HARNESS_REQUIRE(std::filesystem::exists(vorn::undelivered_summary_path(paths)));
  }

  // The summary with `count` in the place of its own, and `edit` applied to the whole text.
  void rewrite_summary(const std::string& count,
                       const std::function<void(std::string&)>& edit = {}) const {
    auto text = vorn_test::read_text(vorn::undelivered_summary_path(paths));
    const auto line = text.find('\n') + 1;
    text.replace(line, text.find(' ', line) - line, count);
    if (edit) edit(text);
    vorn_test::write_text(vorn::undelivered_summary_path(paths), text);
  }
};

}  // namespace

// The summary answers only while it still holds; every way it can go stale falls back to
// counting.
HARNESS_TEST(the_undelivered_count_never_trusts_a_summary_that_went_stale) {
  struct Case {
    const char* what;
    std::function<void(const SummaryFixture&)> act;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"nothing changed: the summary answers",
       [](const SummaryFixture& f) { f.rewrite_summary("5"); }, 5},
      {"a message added by hand",
       [](const SummaryFixture& f) { vorn_test::write_text(f.paths.inbox / "3-new.msg", "new"); },
       2},
      {"a message removed by hand",
       [](const SummaryFixture& f) { std::filesystem::remove(f.paths.inbox / "1-waiting.msg"); },
       0},
      {"a delivery recorded by an older copy that keeps no summary",
       [](const SummaryFixture& f) {
         vorn_test::write_text(f.paths.delivered / "1-waiting.msg", "");
       },
       0},
      {"a delivery record removed by hand",
       [](const SummaryFixture& f) {
         std::filesystem::remove(f.paths.delivered / "2-delivered.msg");
       },
       2},
      {"the inbox replaced by another directory",
       [](const SummaryFixture& f) {
         std::filesystem::rename(f.paths.inbox, f.paths.dir / "old-inbox");
         std::filesystem::create_directories(f.paths.inbox);
       },
       0},
      {"a compaction cut short",
       [](const SummaryFixture& f) {
         std::filesystem::create_directories(f.paths.compacting);
         vorn_test::write_text(f.paths.compacting / "0-aside.msg", "aside");
       },
       2},
      {"a summary of another version",
       [](const SummaryFixture& f) {
         f.rewrite_summary("5", [](std::string& text) { text[text.find('\n') - 1] = '0'; });
       },
       1},
      {"a summary cut short",
       [](const SummaryFixture& f) {
         f.rewrite_summary("5", [](std::string& text) { text.pop_back(); });
       },
       1},
  };
  for (const auto& c : cases) {
    SummaryFixture f;
    c.act(f);
    harness::require_eq(vorn::count_undelivered(f.paths), c.count, c.what);
  }
}

// A listener whose summary says nothing waits starts without reading its inbox: only while the
// summary holds.
HARNESS_TEST(a_listener_start_trusts_no_summary_that_went_stale) {
  SummaryFixture f;
  vorn_test::write_text(f.paths.delivered / "1-waiting.msg", "");
  f.summarize();
  harness::require_eq(vorn::count_undelivered(f.paths), std::size_t{0});
  vorn_test::write_text(f.paths.inbox / "3-by-hand.msg", "by hand");
  vorn_test::StartedListener listener(f.paths);
  std::ostringstream out;
  vorn_test::StreamOutput sink(out);
  listener.listen({.once = true, .pulse_interval = 50ms}, sink, {});
  harness::require_eq(out.str(), std::string{"MESSAGE 3-by-hand.msg 7\nby hand\n"});
}

// A listener that starts and stops changes nothing a summary stands on: the start after it
// need not read a history the summary already counted.
HARNESS_TEST(a_listeners_start_and_stop_leave_a_true_summary_standing) {
  SummaryFixture f;
  vorn_test::write_text(f.paths.delivered / "1-waiting.msg", "");
  f.summarize();
  {
    vorn_test::StartedListener listener(f.paths);
    std::ostringstream out;
    vorn_test::StreamOutput sink(out);
    listener.listen({.once = true, .pulse_interval = 50ms}, sink, {});
    harness::require_eq(out.str(), std::string{}, "nothing waits");
  }
  // A count that only the summary can give shows that it still answers.
  f.rewrite_summary("5");
  harness::require_eq(vorn::count_undelivered(f.paths), std::size_t{5});
}

// Once its directories are still, a listener keeps the summary that `list` reads in place of
// its inbox.
HARNESS_FIXTURE_TEST(listen_keeps_a_summary_of_what_waits_once_its_inbox_is_still,
                     ListenerFixture& f) {
  const auto name = vorn::post_message(f.paths.inbox, "one");
  RunningListener listener(f, {.pulse_interval = 3600s});
  const auto summary = vorn::undelivered_summary_path(f.paths);
  wait_for([&] { return vorn::DeliveredSet(f.paths.delivered).contains(name); }, "the delivery");
  wait_for([&] { return std::filesystem::exists(summary); }, "the summary");
  const auto text = vorn_test::read_text(summary);
  harness::require_eq(text.substr(text.find('\n') + 1, 2), std::string{"0 "}, text);
  harness::require_eq(vorn::count_undelivered(f.paths), std::size_t{0});
}
