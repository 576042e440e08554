// `read`: messages shown again, newest first, with who sent them and when, marking nothing
// delivered.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_runs.hpp"
#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "listed.hpp"
#include "sandbox.hpp"

using vorn_test::drain;
using vorn_test::json_lines;
using vorn_test::ok;
using vorn_test::require_contains;
using vorn_test::Sandbox;

// Each test drives the messenger as a command in a sandbox of its own. The first builds up one
// listener's messages across inbox/ and archive/, then checks the same set as framed text, as JSON
// and cut by a limit, and ends with a drain that shows what is still undelivered. Its steps depend
// on their order, since what was drained or archived earlier decides what the later checks expect.
// The second test covers ids that lead to no listener.
HARNESS_TEST(read_shows_messages_again_newest_first_with_sender_and_time) {
  Sandbox sandbox;
  ok(sandbox, {"poll", "r", "listen", "--drain"});
  // The returned name is also the message's file name, which is how it is looked up in archive/
  // and in the output.
  const auto first = send(sandbox, "r", "first", "alice");
  // Set aside into archive/ by a listener that starts afresh.
  ok(sandbox, {"poll", "r", "listen", "--drain", "--setup"});
  const auto dir = sandbox.listener_dir("r");
  HARNESS_REQUIRE(std::filesystem::exists(dir / "archive" / first));
  const auto second = send(sandbox, "r", "second\nline", "bob");
  const auto third = send(sandbox, "r", "third");
  // Delivers `second` and `third`, which stay in inbox/, so the drain at the end must not return
  // them again.
  drain(sandbox, "r");
  // A message dropped in by hand says nothing of itself: its file's time stands for it.
  vorn_test::write_text(dir / "inbox" / "by-hand.msg", "from the host");
  // An hour ahead makes this the newest message however quickly the sends before it ran.
  std::filesystem::last_write_time(
      dir / "inbox" / "by-hand.msg",
      std::filesystem::file_time_type::clock::now() + std::chrono::hours{1});

  const auto text = ok(sandbox, {"read", "r"});
  // Each message is split around its time, which varies from run to run. The number after the name
  // counts bytes: "second\nline" is 6 + 1 + 4 = 11.
  const std::string frames[] = {
      "FROM - AT ",     " IN inbox\nMESSAGE by-hand.msg 13\nfrom the host\n",
      "FROM - AT ",     " IN inbox\nMESSAGE " + third + " 5\nthird\n",
      "FROM bob AT ",   " IN inbox\nMESSAGE " + second + " 11\nsecond\nline\n",
      "FROM alice AT ", " IN archive\nMESSAGE " + first + " 5\nfirst\n",
  };
  HARNESS_REQUIRE(text.out.starts_with("FROM - AT "));
  std::size_t at = 0;
  for (const auto& frame : frames) {
    // Searching from the end of the previous piece makes a message out of order fail.
    const auto found = text.out.find(frame, at);
    harness::require(found != std::string::npos, "in order: " + frame + " in " + text.out);
    at = found + frame.size();
  }
  harness::require_eq(at, text.out.size(), "nothing more: " + text.out);

  const auto json = json_lines(ok(sandbox, {"read", "r", "--format", "json"}).out);
  std::vector<std::string> names;
  for (const auto& message : json) names.push_back(message["name"].get<std::string>());
  harness::require_eq(vorn_test::listed(names),
                      vorn_test::listed({"by-hand.msg", third, second, first}), "newest first");
  harness::require_eq(json[2]["sender"].get<std::string>(), std::string{"bob"});
  harness::require_eq(json[2]["text"].get<std::string>(), std::string{"second\nline"});
  harness::require_eq(json[2]["size"].get<int>(), 11);
  // A missing sender is null here, where the text form prints "-".
  HARNESS_REQUIRE(json[1]["sender"].is_null());
  harness::require_eq(json[3]["where"].get<std::string>(), std::string{"archive"});
  const auto sent = json[0]["sent"].get<std::string>();
  // Date, "T", time to the second and "Z" make 10 + 1 + 8 + 1 = 20 characters.
  harness::require(sent.size() == 20 && sent.ends_with("Z"), "UTC time: " + sent);

  const auto newest = json_lines(ok(sandbox, {"read", "r", "--limit", "2", "--format=json"}).out);
  harness::require_eq(newest.size(), std::size_t{2}, "limit");
  harness::require_eq(newest[1]["name"].get<std::string>(), third, "limit keeps the newest");
  // Reading marks nothing delivered.
  const auto fourth = send(sandbox, "r", "fourth");
  ok(sandbox, {"read", "r"});
  const auto output = drain(sandbox, "r");
  // Only `fourth` and the file dropped in after the earlier drain are left to deliver.
  harness::require_eq(output.messages.size(), std::size_t{2}, "still undelivered");
  harness::require_eq(output.messages[0].name, fourth);
  harness::require_eq(output.messages[1].name, std::string{"by-hand.msg"});
}

HARNESS_TEST(read_of_an_unknown_listener_fails_clearly) {
  Sandbox sandbox;
  const auto run = sandbox.run({"read", "nobody"});
  harness::require_eq(run.code, 1, run.describe());
  require_contains(run.err, "no vorn named 'nobody'", run.describe());
  // An id shaped like a path is rejected as an id, with a different error from that for an absent
  // listener.
  const auto invalid = sandbox.run({"read", "../x"});
  harness::require_eq(invalid.code, 1, invalid.describe());
  require_contains(invalid.err, "invalid vorn id", invalid.describe());
}
