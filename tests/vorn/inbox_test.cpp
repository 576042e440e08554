// The inbox in-process: its messages and their delivery record, and its compaction, with
// senders acting at the moments its races need (only where the inbox is compacted: elsewhere it
// keeps its directory).

#include "vorn/inbox.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "platform/temp_dir.hpp"
#include "sandbox.hpp"
#include "vorn/post.hpp"

#ifndef _WIN32
namespace {

// A listener's directory, held as its listener holds it.
struct CompactionFixture {
  vorn_test::ListenerFixture listener;
  vorn_test::HeldDirectory held{listener.paths};
  const vorn::ListenerDirectory& directory = held.directory();
  const std::filesystem::path& inbox = listener.paths.inbox;
  const std::filesystem::path& aside = listener.paths.compacting;
};

}  // namespace

// The old directory is emptied name by name from a listing, while a sender that looked the
// inbox up before the swap still uses it: what it does after the listing is neither an error
// nor lost.
HARNESS_TEST(finishing_a_compaction_takes_what_senders_do_after_its_listing) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& aside)> act;
    std::vector<std::string> in_inbox;
  };
  const std::vector<Case> cases = {
      {"a sender renames its listed temporary file into a message",
       [](const std::filesystem::path& aside) {
         std::filesystem::rename(aside / ".tmp-sender", aside / "2-renamed.msg");
       },
       {"1-listed.msg", "2-renamed.msg"}},
      {"a message arrives after the listing",
       [](const std::filesystem::path& aside) {
         vorn_test::write_text(aside / "3-late.msg", "late");
       },
       {".tmp-sender", "1-listed.msg", "3-late.msg"}},
  };
  for (const auto& c : cases) {
    CompactionFixture f;
    std::filesystem::create_directories(f.inbox);
    std::filesystem::create_directories(f.aside);
    vorn_test::write_text(f.aside / "1-listed.msg", "listed");
    vorn_test::write_text(f.aside / ".tmp-sender", "being sent");
    bool acted = false;
    vorn::finish_compaction(f.directory, [&] {
      if (!std::exchange(acted, true)) c.act(f.aside);
    });
    HARNESS_REQUIRE(acted);
    harness::require_eq(vorn_test::listed(vorn_test::file_names(f.inbox)),
                        vorn_test::listed(c.in_inbox), c.what);
    harness::require_eq(std::filesystem::exists(f.aside), false, c.what);
  }
}

// Swapping a link with the fresh directory would move the link aside and leave the messages
// behind it, out of every reader's sight.
HARNESS_TEST(compacting_a_linked_inbox_leaves_the_link_and_its_messages_in_place) {
  CompactionFixture f;
  const auto target = f.listener.plugin_home.path() / "elsewhere";
  std::filesystem::create_directories(target);
  vorn_test::write_text(target / "1-kept.msg", "kept");
  std::filesystem::create_directory_symlink(target, f.inbox);
  harness::require_eq(vorn::compact_inbox(f.directory), false);
  HARNESS_REQUIRE(std::filesystem::is_symlink(f.inbox));
  harness::require_eq(vorn_test::listed(vorn_test::file_names(f.inbox)),
                      vorn_test::listed({"1-kept.msg"}));
  HARNESS_REQUIRE(!std::filesystem::exists(std::filesystem::symlink_status(f.aside)));
}
#endif

HARNESS_TEST(delivered_set_survives_reload_and_skips_non_messages) {
  platform::TempDir dir;
  const auto inbox = dir.path() / "inbox";
  const auto first = vorn::post_message(inbox, "1");
  const auto second = vorn::post_message(inbox, "2");
  std::ofstream(inbox / ".tmp-99-0") << "half a message";
  std::ofstream(inbox / "notes.txt") << "not a message";
  {
    vorn::DeliveredSet delivered(dir.path() / "delivered");
    harness::require_eq(vorn_test::listed(delivered.undelivered(inbox)),
                        vorn_test::listed({first, second}));
    vorn_test::mark_delivered(delivered, first);
  }
  const vorn::DeliveredSet reloaded(dir.path() / "delivered");
  harness::require_eq(vorn_test::listed(reloaded.undelivered(inbox)), vorn_test::listed({second}));
  harness::require_eq(vorn::message_names(inbox).size(), std::size_t{2}, "messages stay");
  harness::require_eq(vorn::message_names(dir.path() / "no-inbox").size(), std::size_t{0});
}
