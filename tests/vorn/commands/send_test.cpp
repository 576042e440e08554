// `send` as a user runs it: only to a listener that exists, whole messages within the limit or
// nothing, and a sender stopped or cut off half-way that leaves nothing behind.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_runs.hpp"
#include "harness/check.hpp"
#include "harness/fixture.hpp"
#include "harness/harness.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "sandbox.hpp"

using vorn_test::create_listener;
using vorn_test::listen_args;
using vorn_test::poll_once;
using vorn_test::require_contains;
using vorn_test::Sandbox;

HARNESS_FIXTURE_TEST(send_needs_an_existing_listener, Sandbox& sandbox) {
  const auto run = sandbox.run({"send", "nobody", "hello"});
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "no vorn named 'nobody'", run.describe());
  HARNESS_REQUIRE(!std::filesystem::exists(sandbox.listener_dir("nobody")));
}

HARNESS_TEST(concurrent_senders_with_a_listener_running_lose_and_repeat_nothing) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 200;
  Sandbox sandbox;
  create_listener(sandbox, "busy");
  std::atomic<int> senders_left{kSenders};
  std::vector<std::jthread> senders;  // joined even when a poll fails the test
  std::vector<std::string> failures(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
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
      --senders_left;
    });
  }
  // Listeners come and go while the senders write: each one picks up where the last stopped.
  std::multiset<std::string> received;
  for (bool last_round = false; !last_round;) {
    last_round = senders_left == 0;
    for (const auto& message : poll_once(sandbox, "busy").messages) received.insert(message.body);
  }
  for (auto& sender : senders) sender.join();
  for (const auto& failure : failures) harness::require_eq(failure, std::string{}, "a sender");
  harness::require_eq(received.size(), std::size_t{kSenders * kPerSender}, "messages received");
  for (int s = 0; s < kSenders; ++s) {
    for (int i = 0; i < kPerSender; ++i) {
      const auto body = std::to_string(s) + ":" + std::to_string(i);
      harness::require_eq(received.count(body), std::size_t{1}, body);
    }
  }
}

HARNESS_TEST(send_refuses_a_message_over_the_limit_and_leaves_nothing) {
  Sandbox sandbox;
  harness::require_eq(sandbox.run(listen_args("small", {"--once", "--pulse-interval", "0.1"})).code,
                      0);
  const auto inbox = sandbox.listener_dir("small") / "inbox";
  const auto over =
      sandbox.run({"send", "small", "eleven byte"}, {{"VORN_MAX_MESSAGE_BYTES", "10"}});
  harness::require_eq(over.code, 1, over.describe());
  require_contains(over.err, "VORN_MAX_MESSAGE_BYTES", over.describe());
  harness::require_eq(over.out, std::string{}, over.describe());
  const auto at = sandbox.run({"send", "small", "ten bytes!"}, {{"VORN_MAX_MESSAGE_BYTES", "10"}});
  harness::require_eq(at.code, 0, at.describe());
  const auto bad = sandbox.run({"send", "small", "x"}, {{"VORN_MAX_MESSAGE_BYTES", "lots"}});
  harness::require_eq(bad.code, 1, bad.describe());
  require_contains(bad.err, "VORN_MAX_MESSAGE_BYTES", bad.describe());
  // Only the message within the limit, and no temporary file.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
    entries.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  harness::require_eq(entries.size(), std::size_t{1}, "inbox");
}

#ifndef _WIN32
using vorn_test::run_with_shell;

HARNESS_TEST(send_from_standard_input_that_cannot_be_read_is_an_error_and_writes_nothing) {
  struct Case {
    const char* name;
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"closed", R"("$1" send reader - <&-)", 1},
      {"a directory", R"("$1" send reader - < "$HOME")", 1},
      {"over the limit", R"(head -c 100 /dev/zero | VORN_MAX_MESSAGE_BYTES=99 "$1" send reader -)",
       1},
      {"at the limit", R"(head -c 99 /dev/zero | VORN_MAX_MESSAGE_BYTES=99 "$1" send reader -)", 0},
  };
  for (const auto& c : cases) {
    Sandbox sandbox;
    harness::require_eq(
        sandbox.run(listen_args("reader", {"--once", "--pulse-interval", "0.1"})).code, 0);
    const auto inbox = sandbox.listener_dir("reader") / "inbox";
    const auto run = run_with_shell(sandbox, c.script);
    harness::require_eq(run.code, c.code, std::string{c.name} + ": " + run.describe());
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
      ++entries;
      if (c.code == 0) harness::require_eq(std::filesystem::file_size(entry.path()), 99u, c.name);
    }
    harness::require_eq(entries, std::size_t{c.code == 0 ? 1u : 0u}, c.name);
  }
}

// A sender stopped while its input pauses takes its temporary file with it, rather than leave
// it in the inbox for an hour.
HARNESS_TEST(a_sender_stopped_while_it_reads_its_input_leaves_nothing_behind) {
  for (const char* signal : {"TERM", "HUP"}) {
    Sandbox sandbox;
    harness::require_eq(
        sandbox.run(listen_args("reader", {"--once", "--pulse-interval", "0.05"})).code, 0);
    const auto run = run_with_shell(sandbox, std::string{R"sh(
inbox="$ZEMBRA_HOME/vornery/reader/inbox"
mkfifo "$HOME/in" && exec 3<>"$HOME/in"
printf 'the first half' >&3
"$1" send reader - <&3 &
sender=$!
n=0
until ls -A "$inbox" | grep -q .; do
  n=$((n + 1)); [ $n -lt 2000 ] || break
  sleep 0.005
done
sleep 0.1
kill -)sh"} + signal + R"sh( $sender
wait $sender
echo "exit=$?"
echo "left=$(ls -A "$inbox")"
)sh");
    require_contains(run.out, "exit=1\n", std::string{signal} + ": " + run.describe());
    require_contains(run.out, "left=\n", std::string{signal} + ": " + run.describe());
    require_contains(run.err, "nothing was sent", std::string{signal} + ": " + run.describe());
  }
}

// A reader of standard output gone once the message was placed: the sender says that it cannot
// print the name, rather than die of SIGPIPE without a word.
HARNESS_TEST(a_sender_whose_reader_went_away_says_the_name_was_not_printed) {
  Sandbox sandbox;
  harness::require_eq(
      sandbox.run(listen_args("reader", {"--once", "--pulse-interval", "0.05"})).code, 0);
  const auto run = run_with_shell(sandbox, R"sh(
mkfifo "$HOME/out" && exec 5<>"$HOME/out" && exec 6>"$HOME/out" && exec 5<&-
"$1" send reader "placed all the same" >&6
echo "exit=$?"
ls "$ZEMBRA_HOME/vornery/reader/inbox" | wc -l
)sh");
  require_contains(run.out, "exit=1\n1\n", run.describe());
  require_contains(run.err, "its name could not be printed: Broken pipe", run.describe());
}

HARNESS_TEST(send_to_an_inbox_that_cannot_be_read_is_an_error_that_says_why) {
  Sandbox sandbox;
  harness::require_eq(
      sandbox.run({"poll", "locked", "listen", "--once", "--pulse-interval", "0.05"}).code, 0,
      "first life");
  const auto inbox = sandbox.listener_dir("locked") / "inbox";
  std::filesystem::permissions(inbox, std::filesystem::perms::none);
  // Given back whatever fails, so that the sandbox can be removed.
  struct Unlock {
    std::filesystem::path dir;
    ~Unlock() { std::filesystem::permissions(dir, std::filesystem::perms::owner_all); }
  } unlock{inbox};
  std::error_code denied;
  std::filesystem::directory_iterator{inbox, denied};
  if (!denied) harness::skip("a privileged user reads a locked inbox all the same");
  const auto run = sandbox.run({"send", "locked", "hello"});
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "Permission denied", run.describe());
}
#endif
