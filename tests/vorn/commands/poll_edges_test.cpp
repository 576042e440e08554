// `poll` with message names and settings at their edges.

#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "sandbox.hpp"

using vorn_test::Sandbox;

namespace {

vorn_test::Run poll_once(const Sandbox& sandbox, std::vector<std::string> extra = {},
                         vorn_test::EnvList env = {}) {
  std::vector<std::string> args{"poll", "x", "listen", "--once", "--pulse-interval", "0.1"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto run = sandbox.run(args, std::move(env));
  harness::require_eq(run.code, 0, "poll: " + run.describe());
  return run;
}

}  // namespace

HARNESS_TEST(the_longest_retention_keeps_a_message_delivered_a_moment_ago) {
  Sandbox sandbox;
  const vorn_test::EnvList longest{{"VORN_RETENTION_HOURS", "876000"}};
  poll_once(sandbox, {}, longest);
  harness::require_eq(sandbox.run({"send", "x", "keep me"}).code, 0, "send");
  harness::require_eq(
      vorn_test::parse_poll_output(poll_once(sandbox, {}, longest).out).messages.size(),
      std::size_t{1}, "delivered");
  // The next start sweeps the history: nothing in it is older than the retention.
  poll_once(sandbox, {}, longest);
  const auto dir = sandbox.listener_dir("x");
  harness::require_eq(vorn_test::file_names(dir / "inbox").size(), std::size_t{1}, "inbox");
  harness::require_eq(vorn_test::file_names(dir / "archive").size(), std::size_t{0}, "archive");
}

#ifndef _WIN32  // Windows names are UTF-16: none is anything but text
HARNESS_TEST(a_message_whose_name_is_not_utf8_is_delivered_like_any_other) {
  Sandbox sandbox;
  poll_once(sandbox);
  const auto dir = sandbox.listener_dir("x");
  const std::string name = "0-caf\xe9-1.msg";
  vorn_test::write_text(dir / "inbox" / name, "latin-1");
  const auto output = vorn_test::parse_poll_output(poll_once(sandbox).out);
  harness::require_eq(output.messages.size(), std::size_t{1}, "delivered");
  harness::require_eq(output.messages[0].body, std::string{"latin-1"});
  HARNESS_REQUIRE(std::filesystem::exists(dir / "delivered" / name));
  const auto list = sandbox.run({"list"});
  harness::require(list.out.ends_with(" 0\n"), "nothing undelivered: " + list.describe());
  // --setup sets it aside like any other.
  vorn_test::write_text(dir / "inbox" / ("1-caf\xe9-2.msg"), "set aside");
  poll_once(sandbox, {"--setup"});
  HARNESS_REQUIRE(std::filesystem::exists(dir / "archive" / "1-caf\xe9-2.msg"));
}
#endif

#ifndef _WIN32  // a name this long exceeds Windows' path limit in any temporary directory
HARNESS_TEST(setup_sets_a_longest_name_aside_beside_its_archived_twin) {
  Sandbox sandbox;
  poll_once(sandbox);
  const auto dir = sandbox.listener_dir("x");
  // As long as a name may be: an alternative name must not grow past the limit.
  const auto name = std::string(251, 'a') + ".msg";
  vorn_test::write_text(dir / "inbox" / name, "new");
  std::filesystem::create_directories(dir / "archive");
  vorn_test::write_text(dir / "archive" / name, "old");
  vorn_test::write_text(dir / "archive" / (std::string(249, 'a') + "-1.msg"), "older");
  poll_once(sandbox, {"--setup"});
  harness::require_eq(vorn_test::file_names(dir / "inbox").size(), std::size_t{0}, "inbox");
  harness::require_eq(vorn_test::file_names(dir / "archive").size(), std::size_t{3}, "archive");
}
#endif
