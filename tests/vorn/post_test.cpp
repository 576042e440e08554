// Posting in-process: the moves of earlier messages into the archive that `--setup` makes.

#include "vorn/post.hpp"

#include <cstddef>
#include <string>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "listening.hpp"
#include "vorn/inbox.hpp"

using vorn_test::ListenerFixture;

// Posts one message before and one after taking a list of the inbox, then archives by that list.
// Just the listed message may move: the count returned, the inbox and the archive must all agree
// on it.
HARNESS_FIXTURE_TEST(setup_archives_only_the_messages_listed_when_the_listener_started,
                     ListenerFixture& f) {
  const vorn_test::HeldDirectory held(f.paths);
  const auto earlier = vorn::post_message(f.paths.inbox, "earlier");
  // This snapshot must fall between the two posts; taken later, it would name both messages and
  // archive the second as well.
  const auto listed = vorn::message_names(f.paths.inbox);
  const auto later = vorn::post_message(f.paths.inbox, "sent after the start");
  harness::require_eq(vorn::archive_messages(held.directory(), listed), std::size_t{1});
  harness::require_eq(vorn_test::listed(vorn::message_names(f.paths.inbox)),
                      vorn_test::listed({later}));
  harness::require_eq(vorn_test::listed(vorn::message_names(f.paths.archive)),
                      vorn_test::listed({earlier}));
}
