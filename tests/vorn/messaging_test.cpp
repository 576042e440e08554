// The messenger's commands as a user runs them: sending, listening, listing, and the errors.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "platform/self.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::Sandbox;
using namespace std::chrono_literals;

namespace {

// Sends `text` to `id`; returns the new message's name.
std::string send(const Sandbox& sandbox, const std::string& id, const std::string& text) {
  const auto run = sandbox.run({"send", id, text});
  harness::require_eq(run.code, 0, "send: " + run.describe());
  HARNESS_REQUIRE(run.out.ends_with(".msg\n"));
  // The command prints the name and a line break; dropping that last character gives the file's
  // name in the inbox.
  return run.out.substr(0, run.out.size() - 1);
}

// With --once the command ends by itself, and the short interval keeps a poll of an empty inbox to
// about 0.3 seconds. Whatever is in extra, such as --setup, goes behind these arguments.
vorn_test::PollOutput poll_once(const Sandbox& sandbox, const std::string& id,
                                std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"poll", id, "listen", "--once", "--pulse-interval", "0.3"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto run = sandbox.run(args);
  // The exit code is checked before the output is parsed, so a failed command shows its own
  // description and not a parse error.
  harness::require_eq(run.code, 0, "poll: " + run.describe());
  return vorn_test::parse_poll_output(run.out);
}

// Starts a listener for `id` once, so that the id exists to send to.
void create_listener(const Sandbox& sandbox, const std::string& id) {
  // The listener's directory stays behind when the poll ends, and that is what a later send needs.
  // The check also makes sure that no test starts with messages left over.
  harness::require_eq(poll_once(sandbox, id).messages.size(), std::size_t{0}, "fresh listener");
}

}  // namespace

// Each row gives a command line and a part of the message that must explain it. Every such message
// also has to point to --help.
HARNESS_TEST(usage_errors_exit_64_and_name_the_problem) {
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // The interval rows cover zero, a negative number, a unit behind the number and "nan", which
  // number parsers commonly accept as a floating-point value. Some rows expect the command's name
  // in front of the message, which shows that the error comes from that command's own arguments.
  const Case cases[] = {
      {{}, "missing command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"list", "extra"}, "unexpected argument 'extra'"},
      {{"whoami", "x"}, "unexpected argument 'x'"},
      {{"--help", "x"}, "unexpected argument 'x'"},
      {{"send"}, "missing <id>"},
      {{"send", "a"}, "missing <text>"},
      {{"send", "a", "b", "c"}, "too many arguments"},
      {{"poll"}, "missing <id>"},
      {{"poll", "a"}, "missing the mode"},
      {{"poll", "a", "talk"}, "unknown mode 'talk'"},
      {{"poll", "a", "listen", "--twice"}, "unknown option '--twice'"},
      {{"poll", "a", "listen", "--pulse-interval"}, "--pulse-interval needs a value"},
      {{"poll", "a", "listen", "--pulse-interval", "0"}, "got '0'"},
      {{"poll", "a", "listen", "--pulse-interval", "-1"}, "got '-1'"},
      {{"poll", "a", "listen", "--pulse-interval", "2s"}, "got '2s'"},
      {{"poll", "a", "listen", "--pulse-interval=nan"}, "got 'nan'"},
      {{"poll", "a", "listen", "extra"}, "poll: unexpected argument 'extra'"},
      {{"send", "bob", "-hello"}, "put -- before a text that starts with '-'"},
      {{"whoami", "--verbose"}, "whoami: unknown option '--verbose'"},
      {{"list", "--format", "xml"}, "list: --format takes text or json, got 'xml'"},
      {{"list", "--format"}, "list: --format needs a value"},
      {{"live", "extra"}, "live: unexpected argument 'extra'"},
      {{"read"}, "read: missing <id>"},
      {{"read", "a", "b"}, "read: unexpected argument 'b'"},
      {{"read", "a", "--limit", "0"}, "read: --limit needs a positive whole number, got '0'"},
      {{"read", "a", "--limit", "-1"}, "got '-1'"},
      {{"help", "frobnicate"}, "help: unexpected argument 'frobnicate', which is no command"},
      {{"help", "send", "list"}, "help: unexpected argument 'list'"},
      {{"help", "--man"}, "help: unexpected argument '--man'"},
      {{"--man", "x"}, "--man: unexpected argument 'x'"},
      {{"--completion"}, "--completion: name the shell: bash"},
      {{"--completion", "zsh"}, "--completion: name the shell: bash"},
  };
  // All rows share one sandbox, so the single check at the end covers them together.
  Sandbox sandbox;
  for (const auto& c : cases) {
    const auto run = sandbox.run(c.args);
    harness::require_eq(run.code, 64, run.describe());
    require_contains(run.err, c.named, run.describe());
    require_contains(run.err, "--help", run.describe());
  }
  // Even a command line that names a listener, as the poll rows do, must be refused before the
  // plugin home is made.
  HARNESS_REQUIRE(!std::filesystem::exists(sandbox.plugin_home()));
}

HARNESS_TEST(bad_ids_are_rejected_before_anything_is_created) {
  // The 65 letters are one more than the longest id accepted below, and the two escaped bytes are
  // one accented letter in UTF-8.
  const std::string kIds[] = {
      "..", ".", ".hidden", "a/b", "a\\b", "", std::string(65, 'a'), "sp ace", "uni\xC3\xA9",
      // Paths that would lead out of the plugin home.
      "../escape", "../../../outside/evil", "./x", "x/../y", "/abs", "a\nb",
      // Devices on Windows, in any case and with any extension, and a name Windows shortens.
      "CON", "nul", "Aux", "prn", "COM1", "com9", "LPT1", "lpt9", "nul.txt", "CON.tar.gz",
      "alice."};
  for (const auto& id : kIds) {
    // Each id gets a sandbox of its own, so a plugin home found at the end was made for that very
    // id.
    Sandbox sandbox;
    for (const auto& args : {std::vector<std::string>{"poll", id, "listen", "--once"},
                             std::vector<std::string>{"send", id, "hi"}}) {
      const auto run = sandbox.run(args);
      // The exit code is 1 and not 64, because the arguments are complete and only the id in them
      // is refused.
      harness::require_eq(run.code, 1, "id '" + id + "': " + run.describe());
      require_contains(run.err, "invalid vorn id", run.describe());
    }
    HARNESS_REQUIRE(!std::filesystem::exists(sandbox.plugin_home()));
  }
  // The longest id and every allowed character are accepted.
  Sandbox sandbox;
  create_listener(sandbox, std::string(64, 'z'));
  // Holds the first and last letter and digit of the allowed ranges along with the three allowed
  // marks.
  create_listener(sandbox, "Az09._-");
  // Only the device names themselves are reserved.
  for (const char* id : {"CONSOLE", "com10", "COM0", "lpt", "nully", "x.nul", "a.b"}) {
    // Device numbers run from 1 to 9, so COM0 and com10 are ordinary names. Only the part before
    // the first dot is compared with the devices: "x.nul" passes here, while "nul.txt" and
    // "CON.tar.gz" are refused above.
    create_listener(sandbox, id);
  }
}

HARNESS_FIXTURE_TEST(help_and_version_go_to_stdout, Sandbox& sandbox) {
  for (const char* flag : {"--help", "-h", "help"}) {
    const auto run = sandbox.run({flag});
    harness::require_eq(run.code, 0, run.describe());
    HARNESS_REQUIRE(run.out.starts_with("Carrier vorn messaging\n"));
    // A sample from each kind of entry: commands, options, variables and the exit code for usage
    // errors.
    for (const char* word : {"poll", "send", "list", "whoami", "--pulse-interval", "--setup",
                             "VORN_UNDER_WRAPPER", "ZEMBRA_HOME", "64"}) {
      require_contains(run.out, word, flag);
    }
  }
  const auto version = sandbox.run({"--version"});
  harness::require_eq(version.code, 0, version.describe());
  HARNESS_REQUIRE(version.out.starts_with("vorn "));
}

HARNESS_FIXTURE_TEST(whoami_prints_vorn_id_or_fails_clearly, Sandbox& sandbox) {
  const auto named = sandbox.run({"whoami"}, {{"VORN_ID", "alice"}});
  harness::require_eq(named.code, 0, named.describe());
  harness::require_eq(named.out, std::string{"alice\n"});
  const auto unnamed = sandbox.run({"whoami"}, {{"VORN_ID", ""}});
  // Exit code 1, not 64: the command line is right and it is the environment that lacks the id.
  // The message has to name the variable so that the user knows what to set.
  harness::require_eq(unnamed.code, 1, unnamed.describe());
  require_contains(unnamed.err, "VORN_ID", unnamed.describe());
}

HARNESS_FIXTURE_TEST(send_needs_an_existing_listener, Sandbox& sandbox) {
  const auto run = sandbox.run({"send", "nobody", "hello"});
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "no vorn named 'nobody'", run.describe());
  // A refused send must leave no directory behind, or the next send to the same mistyped id would
  // find a listener there.
  HARNESS_REQUIRE(!std::filesystem::exists(sandbox.listener_dir("nobody")));
}

HARNESS_FIXTURE_TEST(messages_are_delivered_once_in_order_and_never_deleted, Sandbox& sandbox) {
  create_listener(sandbox, "bob");
  // The bodies try the framing of the poll's output. One has line breaks inside and at its end,
  // and the last begins like a message line of that output but must come back as a body, not as a
  // message of its own.
  const std::vector<std::string> texts = {"first", "two\nlines\n", "", "MESSAGE x 3\nfake"};
  std::vector<std::string> names;
  for (const auto& text : texts) names.push_back(send(sandbox, "bob", text));
  const auto first = poll_once(sandbox, "bob");
  harness::require_eq(first.messages.size(), texts.size(), "first poll");
  // The sends ran one after another and names sort by time, so the order of sending is also the
  // order expected from the poll.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    harness::require_eq(first.messages[i].name, names[i], "name order");
    harness::require_eq(first.messages[i].body, texts[i], "body");
  }
  // A later poll repeats nothing and ends at its pulse.
  const auto second = poll_once(sandbox, "bob");
  // Each poll is a process of its own, so what was delivered must be remembered on disk and not in
  // memory.
  harness::require_eq(second.messages.size(), std::size_t{0}, "second poll");
  const auto third_name = send(sandbox, "bob", "third");
  const auto third = poll_once(sandbox, "bob");
  harness::require_eq(third.messages.size(), std::size_t{1}, "third poll");
  harness::require_eq(third.messages[0].name, third_name);
  // Every message is still in the inbox, written whole.
  const auto inbox = sandbox.listener_dir("bob") / "inbox";
  // Four texts and the third poll's message make five files: delivery takes nothing out of the
  // inbox.
  harness::require_eq(vorn_test::file_names(inbox).size(), texts.size() + 1, "inbox");
  // The body is compared with its final line break, which must reach the file unchanged.
  harness::require_eq(vorn_test::read_text(inbox / names[1]), texts[1]);
}

HARNESS_FIXTURE_TEST(setup_archives_earlier_messages_and_deletes_nothing, Sandbox& sandbox) {
  create_listener(sandbox, "carol");
  const auto dir = sandbox.listener_dir("carol");
  // This message is never polled before --setup runs, so it would be delivered if the archiving
  // came after the delivery.
  const auto old_name = send(sandbox, "carol", "old news");
  // An archived message of the same name is kept beside, not replaced.
  std::filesystem::create_directories(dir / "archive");
  // The planted file has the very name under which the waiting message would be archived, so the
  // move meets a file that is already there.
  vorn_test::write_text(dir / "archive" / old_name, "older still");
  const auto output = poll_once(sandbox, "carol", {"--setup"});
  harness::require_eq(output.messages.size(), std::size_t{0}, "archived, not delivered");
  harness::require_eq(vorn_test::file_names(dir / "inbox").size(), std::size_t{0}, "inbox");
  const auto archived = vorn_test::file_names(dir / "archive");
  harness::require_eq(archived.size(), std::size_t{2}, "archive");
  // The test does not fix the name given to the message that is set beside, so it looks at the
  // bodies in the archive and not at the names.
  std::multiset<std::string> bodies;
  for (const auto& name : archived) bodies.insert(vorn_test::read_text(dir / "archive" / name));
  harness::require_eq(bodies.count("old news") + bodies.count("older still"), std::size_t{2});
  // The listener goes on afresh.
  const auto fresh = send(sandbox, "carol", "new");
  // Exactly one message may arrive: the new one, without the archived one.
  harness::require_eq(poll_once(sandbox, "carol").messages.size(), std::size_t{1}, fresh);
}

// VORN_RETENTION_HOURS counts hours from each delivery's record: a minute on either side of
// the window tells hours from any other unit.
HARNESS_TEST(the_retention_keeps_a_delivery_inside_its_hours_and_archives_one_outside) {
  // The window is set to 2 hours, which is 120 minutes, so 119 stays and 121 goes. Were the 2 read
  // as minutes, both would be archived; read as days, neither.
  struct Case {
    const char* what;
    std::chrono::minutes age;
    bool archived;
  };
  const std::vector<Case> cases = {
      {"a minute inside the window", 119min, false},
      {"a minute outside the window", 121min, true},
  };
  Sandbox sandbox;
  create_listener(sandbox, "dora");
  const auto dir = sandbox.listener_dir("dora");
  std::vector<std::string> names;
  for (const auto& c : cases) {
    names.push_back(send(sandbox, "dora", c.what));
    // An empty file with the message's name under delivered/ stands for a delivery made earlier.
    // It is written first, since writing sets its time to now, and then its time is moved back.
    vorn_test::write_text(dir / "delivered" / names.back(), "");
    // Only the record is made older. The message was sent just now, so a window counted from the
    // sending would archive neither of them.
    std::filesystem::last_write_time(dir / "delivered" / names.back(),
                                     std::filesystem::file_time_type::clock::now() - c.age);
  }
  // Runs the command directly because poll_once() has no way to pass environment variables.
  const auto run = sandbox.run({"poll", "dora", "listen", "--once", "--pulse-interval", "0.3"},
                               {{"VORN_RETENTION_HOURS", "2"}});
  harness::require_eq(run.code, 0, run.describe());
  // The two checks are opposites: a message has to be in the archive or in the inbox, so one that
  // was copied to both or lost from both fails.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    harness::require_eq(std::filesystem::exists(dir / "archive" / names[i]), cases[i].archived,
                        cases[i].what);
    harness::require_eq(std::filesystem::exists(dir / "inbox" / names[i]), !cases[i].archived,
                        cases[i].what);
  }
}

HARNESS_FIXTURE_TEST(list_shows_each_listener_with_state_pid_and_undelivered_count,
                     Sandbox& sandbox) {
  create_listener(sandbox, "done");
  // Both are sent after the listener's only run, so they stay undelivered and its row must count
  // 2.
  send(sandbox, "done", "one");
  send(sandbox, "done", "two");
  sandbox.seed_live_listener("running");
  std::filesystem::create_directories(sandbox.listener_dir("crashed") / "inbox");
  // A ready file without a running listener behind it is what makes the row say stale.
  vorn_test::write_text(sandbox.listener_dir("crashed") / "ready", "");
  // Killed while it gave its inbox a fresh directory: a message still waits in the old one.
  std::filesystem::create_directories(sandbox.listener_dir("crashed") / ".inbox-compacting");
  // The inbox of this listener is empty, so the 1 expected in its row can only come from this
  // directory.
  vorn_test::write_text(sandbox.listener_dir("crashed") / ".inbox-compacting" / "a.msg", "a");
  std::filesystem::create_directories(sandbox.plugin_home() / "vornery" / ".not-a-listener");
  const auto run = sandbox.run({"list"});
  harness::require_eq(run.code, 0, run.describe());
  // The live listener's row must show the id of this test process.
  const auto pid = std::to_string(platform::current_process_id());
  // Returns the line that begins with the id, without its line break. The line break in front and
  // the space behind keep an id from matching inside another word. With "ID\ndone x 2\n" the match
  // is at 2 and the line ends at 11, so 11 - 2 - 1 = 8 characters are taken.
  const auto row = [&](std::string_view id) {
    const auto at = run.out.find("\n" + std::string{id} + " ");
    if (at == std::string::npos) harness::fail("no row for " + std::string{id} + ": " + run.out);
    return run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
  };
  require_contains(row("done"), "stopped", run.out);
  // The space in front of the digit makes it the whole number, so a count of 12 would not pass.
  HARNESS_REQUIRE(row("done").ends_with(" 2"));
  require_contains(row("running"), "live", run.out);
  require_contains(row("running"), pid, run.out);
  require_contains(row("crashed"), "stale", run.out);
  HARNESS_REQUIRE(row("crashed").ends_with(" 1"));
  vorn_test::require_lacks(run.out, ".not-a-listener", "hidden entries are not listeners");
}

// Eight threads send 200 messages each, 1600 in all, every one with a body of its own such as
// "3:17", so a loss or a repeat can be traced to one message.
HARNESS_TEST(concurrent_senders_with_a_listener_running_lose_and_repeat_nothing) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 200;
  Sandbox sandbox;
  create_listener(sandbox, "busy");
  std::atomic<int> senders_left{kSenders};
  std::vector<std::jthread> senders;  // joined even when a poll fails the test
  // Each sender writes only the entry with its own number, so the entries need no lock between the
  // threads.
  std::vector<std::string> failures(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // A sender stops at its first failure, and the text of that failure is what the test
      // reports.
      for (int i = 0; i < kPerSender && failures[s].empty(); ++i) {
        // A send that cannot start must fail the test, not escape the thread and end the suite.
        try {
          const auto run =
              sandbox.run({"send", "busy", std::to_string(s) + ":" + std::to_string(i)});
          if (run.code != 0) failures[s] = run.describe();
        } catch (const std::exception& error) {
          failures[s] = error.what();
        }
      }
      // Reached after a failure too, since the exceptions are caught inside the loop. The polling
      // below ends only when this count is zero.
      --senders_left;
    });
  }
  // Listeners come and go while the senders write: each one picks up where the last stopped.
  std::multiset<std::string> received;
  for (bool last_round = false; !last_round;) {
    // The count is read before the poll, not after it. Once it is zero all sends are finished, so
    // the poll that follows sees everything that remains. Read after the poll, it could hide a
    // message sent between the two.
    last_round = senders_left == 0;
    // A multiset keeps repeats, which a set would swallow and so hide a message delivered twice.
    for (const auto& message : poll_once(sandbox, "busy").messages) received.insert(message.body);
  }
  for (auto& sender : senders) sender.join();
  // Failed sends are reported before the totals, because a message that was never sent would
  // otherwise look like one that was lost.
  for (const auto& failure : failures) harness::require_eq(failure, std::string{}, "a sender");
  harness::require_eq(received.size(), std::size_t{kSenders * kPerSender}, "messages received");
  for (int s = 0; s < kSenders; ++s) {
    for (int i = 0; i < kPerSender; ++i) {
      const auto body = std::to_string(s) + ":" + std::to_string(i);
      // The total alone would let one loss and one repeat cancel out, so each body is counted as
      // well.
      harness::require_eq(received.count(body), std::size_t{1}, body);
    }
  }
}
