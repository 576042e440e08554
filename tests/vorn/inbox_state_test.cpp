// What the delivery loop decides about its inbox, without a file, a clock or a thread: what
// to deliver next, what is stuck, what is due for the archive.

#include "vorn/inbox_state.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"

using namespace std::chrono_literals;

namespace {

using vorn::InboxState;

// Times are counted in whole hours from the clock's epoch, so no case reads the real clock and
// each run sees the same values.
InboxState::Time at(std::chrono::hours hours) { return InboxState::Time{} + hours; }

// The retention's cutoff in every case: what was delivered before it is due for the archive.
const InboxState::Time kCutoff = at(10h);

// The messages in the order the loop would deliver them, each going out at once.
std::vector<std::string> delivery_order(InboxState state) {
  // The state came in by value, so emptying it here leaves the caller's intact for the checks that
  // follow.
  std::vector<std::string> names;
  while (const auto name = state.next_to_deliver()) {
    names.push_back(*name);
    // Each name is dropped before the next one is asked for, since the loop ends only when nothing
    // is left to deliver. Unlike delivered, dropped needs no time.
    state.dropped(*name);
  }
  return names;
}

// Works on its own copy, because take_due removes what it returns. A message delivered exactly at
// kCutoff is not due.
std::vector<std::string> due_for_archive(InboxState state) {
  std::vector<std::string> names;
  while (const auto name = state.take_due(kCutoff)) names.push_back(*name);
  return names;
}

// Turns a kind into text, so that a failed comparison can be read by name.
std::string kind_name(vorn::EntryKind kind) {
  switch (kind) {
    case vorn::EntryKind::temporary:
      return "temporary";
    case vorn::EntryKind::known:
      return "known";
    case vorn::EntryKind::not_a_message:
      return "not a message";
    case vorn::EntryKind::new_message:
      return "new message";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can still
  // warn when a new kind is left out.
  return "?";
}

std::vector<std::string> stuck_names(const InboxState& state) {
  std::vector<std::string> names;
  for (const auto& [name, reason] : state.stuck_messages()) names.push_back(name);
  return names;
}

}  // namespace

// Each case acts on a fresh state, which is then compared in three ways: delivery order, stuck
// names and what is due. The helpers never alter that state, so the order of the checks does not
// matter.
HARNESS_TEST(inbox_state_says_what_to_deliver_and_archive_next) {
  struct Case {
    const char* name;
    // May hold checks of its own, for results that the final state no longer shows.
    std::function<void(InboxState&)> act;
    std::vector<std::string> order;  // what is delivered next, in that order
    std::vector<std::string> stuck;
    std::vector<std::string> due;  // what moves into the archive, in that order
  };
  const Case cases[] = {
      {"waiting messages go in name order",
       [](InboxState& s) {
         // Added out of order, so the expected order can only come from the names, not from
         // arrival.
         for (const char* name : {"2.msg", "1.msg", "3.msg"}) s.add_pending(name);
       },
       {"1.msg", "2.msg", "3.msg"},
       {},
       {}},
      {"a delivered message joins the history at its time",
       [](InboxState& s) {
         s.add_pending("1.msg");
         s.add_pending("2.msg");
         s.delivered("1.msg", at(9h));
         // With the cutoff at 10h, 9h is due, while 10h is not before it and stays in the history.
         s.delivered("2.msg", at(10h));
       },
       {},
       {},
       {"1.msg"}},
      {"a stuck message is delivered past, and waits again at a pulse in its place",
       [](InboxState& s) {
         s.add_pending("1.msg");
         s.add_pending("2.msg");
         s.stuck("1.msg", "unreadable");
         s.delivered("2.msg", at(1h));
         // Puts 1.msg back among the waiting without clearing its stuck mark, so it is expected in
         // both lists. 0.msg arrives later but still goes first by name.
         s.retry_stuck();
         s.add_pending("0.msg");
       },
       {"0.msg", "1.msg"},
       {"1.msg"},
       {"2.msg"}},
      {"a stuck message delivered at last is stuck no more",
       [](InboxState& s) {
         s.add_pending("1.msg");
         s.stuck("1.msg", "unreadable");
         s.retry_stuck();
         // The result tells whether the message had been stuck until now.
         harness::require_eq(s.delivered("1.msg", at(1h)), true, "was stuck");
       },
       {},
       {},
       {"1.msg"}},
      {"a message still being written waits for the next turn",
       [](InboxState& s) {
         s.add_pending("1.msg");
         s.add_pending("2.msg");
         s.being_written("1.msg");
       },
       {"2.msg"},
       {},
       {}},
      {"what was being written waits again at the next turn, once",
       [](InboxState& s) {
         s.add_pending("1.msg");
         s.add_pending("2.msg");
         s.being_written("1.msg");
         s.being_written("2.msg");
         s.retry_being_written();
         harness::require_eq(s.delivered("2.msg", at(1h)), false, "was not stuck");
         // The first retry already gave both names back. This one must not revive 2.msg, delivered
         // in between, nor list 1.msg twice.
         s.retry_being_written();
       },
       {"1.msg"},
       {},
       {"2.msg"}},
      {"a reading's finds are archived oldest first, and only before the cutoff",
       [](InboxState& s) {
         s.add_delivered({{at(12h), "a.msg"}, {at(3h), "c.msg"}, {kCutoff, "d.msg"}});
         s.add_delivered({{at(1h), "b.msg"}});
       },
       {},
       {},
       {"c.msg"}},
      {"a replaced inbox forgets what the old one held, but not what is being written",
       [](InboxState& s) {
         for (const char* name : {"1.msg", "2.msg", "3.msg"}) s.add_pending(name);
         s.stuck("1.msg", "unreadable");
         s.delivered("2.msg", at(1h));
         s.being_written("3.msg");
         // The waiting, the stuck and the history all go, so 2.msg is not due although 1h is
         // before the cutoff. Only 3.msg, set aside as being written, returns with the retry
         // below.
         harness::require_eq(s.forget_inbox(), true, "had stuck messages");
         s.retry_being_written();
       },
       {"3.msg"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    InboxState state;
    c.act(state);
    harness::require_eq(vorn_test::listed(delivery_order(state)), vorn_test::listed(c.order),
                        c.name);
    harness::require_eq(vorn_test::listed(stuck_names(state)), vorn_test::listed(c.stuck), c.name);
    harness::require_eq(vorn_test::listed(due_for_archive(state)), vorn_test::listed(c.due),
                        c.name);
  }
}

HARNESS_TEST(inbox_state_sorts_out_entries_by_name_and_knows_each_once) {
  InboxState state;
  state.add_pending("waiting.msg");
  state.add_pending("stuck.msg");
  state.stuck("stuck.msg", "unreadable");
  state.add_delivered({{at(1h), "delivered.msg"}});
  // The first report also records the name, which is why notes.txt sorts as known below while
  // other.txt does not.
  harness::require_eq(state.first_report("notes.txt"), true, "first report");
  harness::require_eq(state.first_report("notes.txt"), false, "second report");
  struct Case {
    const char* name;
    bool exact;
    vorn::EntryKind kind;
  };
  const Case cases[] = {
      {".tmp-1-2", true, vorn::EntryKind::temporary},
      {"new.msg", true, vorn::EntryKind::new_message},
      {"new.msg", false, vorn::EntryKind::not_a_message},  // no exact text: no message
      {"0 spaced.msg", true, vorn::EntryKind::not_a_message},
      {"other.txt", true, vorn::EntryKind::not_a_message},
      {"waiting.msg", true, vorn::EntryKind::known},
      {"stuck.msg", true, vorn::EntryKind::known},
      {"delivered.msg", true, vorn::EntryKind::known},
      {"notes.txt", true, vorn::EntryKind::known},  // reported once already
  };
  for (const auto& c : cases) {
    harness::require_eq(kind_name(state.sort(c.name, c.exact)), kind_name(c.kind), c.name);
  }
  // Still two after the loop: sorting new.msg as a new message does not queue it.
  harness::require_eq(state.undelivered(), std::size_t{2}, "waiting and stuck");
  // The two undelivered plus delivered.msg; the reported notes.txt is not counted.
  harness::require_eq(state.in_inbox(), std::size_t{3}, "with the history");
  // Archived, a message leaves the history and is new again should it come back.
  harness::require_eq(state.take_due(kCutoff).value_or(""), std::string{"delivered.msg"});
  // Without the second argument the name counts as exact, or it could not be a new message.
  harness::require_eq(kind_name(state.sort("delivered.msg")), std::string{"new message"});
}
