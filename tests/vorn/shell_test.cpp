// The messenger as a shell user and a script meet it: help for every command, options anywhere
// and "--", JSON for programs, who sent a message and when, reading messages again, a poll that
// returns at once, and the completion script.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "sandbox.hpp"

using vorn_test::require_contains;
using vorn_test::require_lacks;
using vorn_test::Sandbox;

namespace {

// `args` is copied into the run, not moved, because the failure message still needs its first
// word; the list must therefore not be empty.
vorn_test::Run ok(const Sandbox& sandbox, std::vector<std::string> args,
                  vorn_test::EnvList env = {}) {
  auto run = sandbox.run(args, std::move(env));
  harness::require_eq(run.code, 0, args.front() + ": " + run.describe());
  return run;
}

// Sends `text` to `id` as `sender` (no VORN_ID when empty); returns the new message's name.
std::string send(const Sandbox& sandbox, const std::string& id, const std::string& text,
                 const std::string& sender = {}) {
  // The "--" lets a text that begins with a dash, such as "--help", go out as text instead of
  // being read as an option.
  const auto run = ok(sandbox, {"send", id, "--", text}, {{"VORN_ID", sender}});
  // This check also guards the next line, which drops the final newline and needs output that is
  // not empty.
  harness::require(run.out.ends_with(".msg\n"), run.describe());
  return run.out.substr(0, run.out.size() - 1);
}

// Delivers what is waiting, so a second call returns only what came in between. The parse uses the
// default Ending::whole, so a frame cut short fails the test.
vorn_test::PollOutput drain(const Sandbox& sandbox, const std::string& id) {
  return vorn_test::parse_poll_output(ok(sandbox, {"poll", id, "listen", "--drain"}).out);
}

// Every line needs its newline, the last one too; empty output gives no lines. For "{}\n{}\n",
// `at` goes 0, 3, 6 and stops at the size. Text that is not JSON makes parse throw, which fails
// the caller.
std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    harness::require(end != std::string::npos, "a JSON line without its end: " + out);
    lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

// Microseconds since the epoch, as message names count them.
long long now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HARNESS_TEST(every_command_shows_its_own_help_wherever_help_is_asked_for) {
  struct Case {
    std::vector<std::string> args;
    const char* usage;
    std::vector<const char*> options;
  };
  // Help is asked for by the help command, by --help and by -h, before, between and after other
  // arguments. The incomplete command lines count too: "send bob -h" has no text, yet must show
  // help and not an error about it.
  const Case cases[] = {
      {{"help", "send"}, "send <id> <text>", {"--help"}},
      {{"send", "--help"}, "send <id> <text>", {"--help"}},
      {{"send", "--help", "hello"}, "send <id> <text>", {"--help"}},
      {{"send", "bob", "-h"}, "send <id> <text>", {"--help"}},
      {{"poll", "--help"}, "poll <id> listen [options]", {"--once", "--drain", "--setup"}},
      {{"poll", "x", "listen", "--once", "--help"}, "poll <id> listen", {"--pulse-interval"}},
      {{"help", "poll"}, "poll <id> listen", {"--psyche"}},
      {{"list", "--help"}, "list [options]", {"--format"}},
      {{"live", "-h"}, "live [options]", {"--format"}},
      {{"read", "--help"}, "read <id> [options]", {"--limit", "--format"}},
      {{"whoami", "--help"}, "whoami", {"--help"}},
      {{"help", "help"}, "help [<command>]", {"--help"}},
      {{"help", "--version"}, "--version", {"--help"}},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    const auto run = sandbox.run(c.args);
    const auto context = vorn_test::listed(c.args) + ": " + run.describe();
    harness::require_eq(run.code, 0, context);
    // Only the start is compared, so "poll <id> listen" also matches a usage line that goes on
    // with "[options]".
    harness::require(run.out.starts_with(std::string{"Usage: vorn "} + c.usage), context);
    for (const char* option : c.options) require_contains(run.out, option, context);
    // Help that was asked for belongs on stdout alone.
    harness::require_eq(run.err, std::string{}, context);
  }
  // Asking for help starts no listener and sends nothing.
  HARNESS_REQUIRE(!std::filesystem::exists(sandbox.plugin_home()));
  // After "--", "--help" is a text like any other.
  ok(sandbox, {"poll", "x", "listen", "--drain"});
  send(sandbox, "x", "--help");
  const auto output = drain(sandbox, "x");
  // The count is checked before the first message is used, as indexing an empty vector is
  // undefined.
  harness::require_eq(output.messages.size(), std::size_t{1}, "one message");
  harness::require_eq(output.messages[0].body, std::string{"--help"});
}

HARNESS_TEST(options_stand_anywhere_after_the_command_and_double_dash_ends_them) {
  Sandbox sandbox;
  // This drain also creates the listener "bob", which the sends below need, with its option ahead
  // of the id.
  ok(sandbox, {"poll", "--drain", "bob", "listen"});
  ok(sandbox, {"send", "bob", "--", "--not-an-option"});
  // With "--" ahead of the id, "bob" still has to be taken as the id and "-x" as the text.
  ok(sandbox, {"send", "--", "bob", "-x"});
  // The value 0.1 stands right before the id, so this fails if the option does not take its value
  // and "0.1" is read as the id.
  const auto output = vorn_test::parse_poll_output(
      ok(sandbox, {"poll", "--once", "--pulse-interval", "0.1", "bob", "listen"}).out);
  harness::require_eq(output.messages.size(), std::size_t{2}, "both messages");
  harness::require_eq(output.messages[0].body, std::string{"--not-an-option"});
  harness::require_eq(output.messages[1].body, std::string{"-x"});
  // Both messages have been delivered by now; read still finds them, and the limit keeps one of
  // the two.
  const auto newest = ok(sandbox, {"read", "--limit", "1", "bob", "--format", "json"});
  harness::require_eq(json_lines(newest.out).size(), std::size_t{1}, newest.describe());
}

HARNESS_TEST(list_prints_one_json_object_per_listener_with_every_column) {
  Sandbox sandbox;
  // Seeded, not started: the folder only looks live, so no second process has to be kept running
  // or stopped.
  sandbox.seed_live_listener("alive");
  // A drain that has ended leaves a listener with a record but no running process, which is the
  // "stopped" state expected below.
  ok(sandbox, {"poll", "resting", "listen", "--drain"});
  send(sandbox, "resting", "one");
  send(sandbox, "resting", "two");
  const auto text = ok(sandbox, {"list"});
  // The spacing is part of the check: ID and STATE fill nine characters each, the seven letters of
  // "resting" and "stopped" plus two. A longer id in this test may shift it.
  HARNESS_REQUIRE(text.out.starts_with("ID       STATE    PID         UNDELIVERED\n"));
  const auto run = ok(sandbox, {"list", "--format", "json"});
  const auto rows = json_lines(run.out);
  // Rows come sorted by id, "alive" before "resting", and the indexes below rely on that.
  harness::require_eq(rows.size(), std::size_t{2}, run.describe());
  harness::require_eq(rows[0]["format_version"].get<int>(), 1, "version");
  harness::require_eq(rows[0]["id"].get<std::string>(), std::string{"alive"});
  harness::require_eq(rows[0]["state"].get<std::string>(), std::string{"live"});
  HARNESS_REQUIRE(rows[0]["pid"].is_number_unsigned());
  harness::require_eq(rows[1]["id"].get<std::string>(), std::string{"resting"});
  harness::require_eq(rows[1]["state"].get<std::string>(), std::string{"stopped"});
  // Both texts were sent after the drain, so nothing has delivered them.
  harness::require_eq(rows[1]["undelivered"].get<int>(), 2, run.describe());
  // A listener folder without a record has no pid.
  std::filesystem::create_directories(sandbox.listener_dir("bare") / "inbox");
  const auto bare = json_lines(ok(sandbox, {"list", "--format=json"}).out);
  // "bare" sorts between "alive" and "resting", hence index 1. Without a record it is "stale", not
  // "stopped".
  harness::require_eq(bare[1]["id"].get<std::string>(), std::string{"bare"});
  HARNESS_REQUIRE(bare[1]["pid"].is_null());
  harness::require_eq(bare[1]["state"].get<std::string>(), std::string{"stale"});
}

HARNESS_TEST(live_prints_the_ids_of_the_listeners_live_now) {
  Sandbox sandbox;
  const auto none = ok(sandbox, {"live"});
  // No live listener is no error: the exit code is 0 and the text is empty, while the JSON form
  // still prints an object with an empty list.
  harness::require_eq(none.out, std::string{}, none.describe());
  harness::require_eq(ok(sandbox, {"live", "--format", "json"}).out,
                      std::string{R"({"format_version":1,"ids":[]})"} + "\n");
  // Seeded in reverse order, so that the sorted output below is not just the order of creation.
  sandbox.seed_live_listener("b-live");
  sandbox.seed_live_listener("a-live");
  ok(sandbox, {"poll", "stopped", "listen", "--drain"});
  // "stopped" has a folder and a record too, but its drain is over, so it must not be listed.
  harness::require_eq(ok(sandbox, {"live"}).out, std::string{"a-live\nb-live\n"});
  const auto json = nlohmann::json::parse(ok(sandbox, {"live", "--format", "json"}).out);
  harness::require_eq(json["ids"].dump(), std::string{R"(["a-live","b-live"])"}, "ids");
}

HARNESS_TEST(a_message_names_its_sender_and_time_and_frames_stay_as_they_were) {
  Sandbox sandbox;
  ok(sandbox, {"poll", "inbox", "listen", "--drain"});
  // The two clock readings enclose the send, so the time in the name must lie between them, bounds
  // included, since all may fall in the same microsecond.
  const auto before = now_micros();
  const auto from_alice = send(sandbox, "inbox", "hello", "alice");
  const auto after = now_micros();
  require_contains(from_alice, "+alice+", "sender in the name");
  // The name starts with the microseconds. stoll skips leading zeros and stops at the first
  // character that is no digit, so 17 characters hold today's count of 16 digits.
  const auto sent = std::stoll(from_alice.substr(0, 17));
  harness::require(sent >= before && sent <= after, "time in the name: " + from_alice);
  const auto anonymous = send(sandbox, "inbox", "no sender");
  require_lacks(anonymous, "+", "no sender in the name");
  // An id that is no valid one is no sender: said, and left out.
  const auto bad = sandbox.run({"send", "inbox", "bad id"}, {{"VORN_ID", "../bob"}});
  // A bad VORN_ID costs the message its sender, not its delivery: the send still succeeds, with
  // the complaint on stderr.
  harness::require_eq(bad.code, 0, bad.describe());
  require_contains(bad.err, "VORN_ID '../bob' is not a valid vorn id", bad.describe());
  require_lacks(bad.out, "+", bad.describe());
  const auto run = ok(sandbox, {"poll", "inbox", "listen", "--drain"});
  // Only the start is compared because the "bad id" message follows. The sizes count the body
  // alone: 5 for "hello", 9 for "no sender", without the newline that ends the frame.
  harness::require(run.out.starts_with("MESSAGE " + from_alice + " 5\nhello\nMESSAGE " + anonymous +
                                       " 9\nno sender\n"),
                   run.describe());
}

HARNESS_TEST(read_shows_messages_again_newest_first_with_sender_and_time) {
  Sandbox sandbox;
  ok(sandbox, {"poll", "r", "listen", "--drain"});
  // Left undelivered on purpose, so that the --setup run below has a message to set aside.
  const auto first = send(sandbox, "r", "first", "alice");
  // Set aside into archive/ by a listener that starts afresh.
  ok(sandbox, {"poll", "r", "listen", "--drain", "--setup"});
  const auto dir = sandbox.listener_dir("r");
  HARNESS_REQUIRE(std::filesystem::exists(dir / "archive" / first));
  // The line break inside the body shows that frames go by size, not by line: 6 + 1 + 4 = 11
  // bytes.
  const auto second = send(sandbox, "r", "second\nline", "bob");
  const auto third = send(sandbox, "r", "third");
  // Delivers the second and third messages; they are still expected under "IN inbox" below, as
  // delivery does not move them out.
  drain(sandbox, "r");
  // A message dropped in by hand says nothing of itself: its file's time stands for it.
  vorn_test::write_text(dir / "inbox" / "by-hand.msg", "from the host");
  // An hour ahead makes this the newest message beyond doubt, even where file times are coarse.
  std::filesystem::last_write_time(
      dir / "inbox" / "by-hand.msg",
      std::filesystem::file_time_type::clock::now() + std::chrono::hours{1});

  const auto text = ok(sandbox, {"read", "r"});
  // Two strings per message, newest first. They leave out the time between "AT" and "IN", which
  // the test cannot know exactly.
  const std::string frames[] = {
      "FROM - AT ",     " IN inbox\nMESSAGE by-hand.msg 13\nfrom the host\n",
      "FROM - AT ",     " IN inbox\nMESSAGE " + third + " 5\nthird\n",
      "FROM bob AT ",   " IN inbox\nMESSAGE " + second + " 11\nsecond\nline\n",
      "FROM alice AT ", " IN archive\nMESSAGE " + first + " 5\nfirst\n",
  };
  // The search below would accept stray text ahead of the first frame; this rules it out.
  HARNESS_REQUIRE(text.out.starts_with("FROM - AT "));
  // Each search starts where the last match ended, so the pieces must come in this order. After
  // the last one `at` has to equal the output's size, which rules out anything behind it.
  std::size_t at = 0;
  for (const auto& frame : frames) {
    const auto found = text.out.find(frame, at);
    harness::require(found != std::string::npos, "in order: " + frame + " in " + text.out);
    at = found + frame.size();
  }
  harness::require_eq(at, text.out.size(), "nothing more: " + text.out);

  const auto json = json_lines(ok(sandbox, {"read", "r", "--format", "json"}).out);
  std::vector<std::string> names;
  for (const auto& message : json) names.push_back(message["name"].get<std::string>());
  // The indexes used below follow from this order: 0 is by-hand.msg, 1 the third message, 2 the
  // second and 3 the first.
  harness::require_eq(vorn_test::listed(names),
                      vorn_test::listed({"by-hand.msg", third, second, first}), "newest first");
  harness::require_eq(json[2]["sender"].get<std::string>(), std::string{"bob"});
  harness::require_eq(json[2]["text"].get<std::string>(), std::string{"second\nline"});
  harness::require_eq(json[2]["size"].get<int>(), 11);
  // A message without a sender has null here, not an empty string; the text form shows "-".
  HARNESS_REQUIRE(json[1]["sender"].is_null());
  harness::require_eq(json[3]["where"].get<std::string>(), std::string{"archive"});
  const auto sent = json[0]["sent"].get<std::string>();
  // A UTC time in whole seconds, such as 2001-02-03T04:05:06Z, has 10 + 1 + 8 + 1 = 20 characters.
  harness::require(sent.size() == 20 && sent.ends_with("Z"), "UTC time: " + sent);

  const auto newest = json_lines(ok(sandbox, {"read", "r", "--limit", "2", "--format=json"}).out);
  harness::require_eq(newest.size(), std::size_t{2}, "limit");
  // Of the four messages, by-hand.msg and the third remain, so the limit cuts at the old end and
  // the order stays.
  harness::require_eq(newest[1]["name"].get<std::string>(), third, "limit keeps the newest");
  // Reading marks nothing delivered.
  const auto fourth = send(sandbox, "r", "fourth");
  ok(sandbox, {"read", "r"});
  const auto output = drain(sandbox, "r");
  // The two are "fourth" and by-hand.msg, which was written after the last drain. Poll gives them
  // in the opposite order to read.
  harness::require_eq(output.messages.size(), std::size_t{2}, "still undelivered");
  harness::require_eq(output.messages[0].name, fourth);
  harness::require_eq(output.messages[1].name, std::string{"by-hand.msg"});
}

HARNESS_TEST(read_of_an_unknown_listener_fails_clearly) {
  Sandbox sandbox;
  const auto run = sandbox.run({"read", "nobody"});
  // The two failures stay apart: "nobody" is a valid id that no listener has, while "../x" is
  // refused as an id.
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "no vorn named 'nobody'", run.describe());
  const auto invalid = sandbox.run({"read", "../x"});
  harness::require_eq(invalid.code, 1, invalid.describe());
  require_contains(invalid.err, "invalid vorn id", invalid.describe());
}

HARNESS_TEST(drain_delivers_what_waits_and_returns_without_waiting_for_a_pulse) {
  Sandbox sandbox;
  // A pulse a day away: a drain that waited for it would not end in time.
  const std::vector<std::string> args{
      "poll", "d", "listen", "--drain", "--psyche", "--pulse-interval", "86400"};
  // ConcurrentRun is used for the time limit of finish(). It is a temporary and finish() returns a
  // reference into it, so the result has to be copied here, as `auto` does; a plain reference
  // would dangle.
  auto empty = vorn_test::ConcurrentRun(sandbox, args).finish("drain of an empty inbox");
  harness::require_eq(empty.code, 0, empty.describe());
  harness::require_eq(empty.out, std::string{}, empty.describe());
  // The sends rely on the drain above, which has already created the listener "d".
  for (const char* text : {"a", "b", "c"}) send(sandbox, "d", text);
  const auto full = vorn_test::ConcurrentRun(sandbox, args).finish("drain of three messages");
  harness::require_eq(full.code, 0, full.describe());
  const auto output = vorn_test::parse_poll_output(full.out);
  harness::require_eq(output.messages.size(), std::size_t{3}, full.describe());
  harness::require_eq(output.pulses, 0, "no pulse");
  // The drain above has marked all three as delivered, so nothing is left for this one.
  harness::require_eq(drain(sandbox, "d").messages.size(), std::size_t{0}, "delivered once");
}

#ifndef _WIN32  // the completion is for bash
HARNESS_TEST(bash_completes_commands_options_values_and_listener_ids) {
  Sandbox sandbox;
  ok(sandbox, {"poll", "alice", "listen", "--drain"});
  ok(sandbox, {"poll", "bob", "listen", "--drain"});
  struct Case {
    std::vector<std::string> words;  // the last is the word being completed
    const char* offered;
  };
  // The expected text also fixes the order of the offers. An option and its value do not count as
  // positions: after "--pulse-interval 2 alice" the next word is "listen". After "--" comes free
  // text, so nothing is offered.
  const Case cases[] = {
      {{"l"}, "list live"},
      {{"poll", ""}, "alice bob"},
      {{"poll", "alice", ""}, "listen"},
      {{"poll", "alice", "listen", "--p"}, "--psyche --pulse-interval"},
      {{"poll", "--pulse-interval", "2", "alice", ""}, "listen"},
      {{"list", "--format", ""}, "text json"},
      {{"read", "--limit", "3", "b"}, "bob"},
      {{"send", "alice", "--", "-"}, ""},
      {{"help", "wh"}, "whoami"},
      {{"--m"}, ""},
  };
  // Stands in for an interactive shell by setting what bash gives a completion function. After the
  // shift only the words are left, and with "vorn" at index 0 the last of them has index $#: for
  // "poll" and an empty word, COMP_WORDS is (vorn poll "") and COMP_CWORD is 2.
  vorn_test::write_text(sandbox.home() / "complete.sh", R"sh(
"$1" --completion bash > "$HOME/completion.bash" && . "$HOME/completion.bash" || exit 1
shift
COMP_WORDS=(vorn "$@")
COMP_CWORD=$#
_vorn
printf '%s' "${COMPREPLY[*]}"
)sh");
  for (const auto& c : cases) {
    // run_with_shell starts /bin/sh, which need not be bash, and the script uses arrays; exec
    // hands over to bash with the same arguments.
    const auto run =
        vorn_test::run_with_shell(sandbox, R"(exec bash "$HOME/complete.sh" "$@")", c.words);
    const auto context = vorn_test::listed(c.words) + ": " + run.describe();
    harness::require_eq(run.code, 0, context);
    // The script prints no newline, so the offers, joined by spaces, are compared exactly, and no
    // offer is an empty string.
    harness::require_eq(run.out, std::string{c.offered}, context);
  }
}
#endif
