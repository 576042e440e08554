/*
 * Turns raw messenger runs in a sandbox into values a test can compare: message names, parsed poll
 * output and JSON. Exit codes are checked before output is cut or parsed, so a failed command is
 * reported with its own description. Nothing is kept between calls except what the sandbox holds,
 * which is why a listener has to run once before a send to it.
 */
#include "commands/command_runs.hpp"

#include <system_error>

#include "harness/check.hpp"

namespace vorn_test {

Run ok(const Sandbox& sandbox, std::vector<std::string> args, EnvList env) {
  auto run = sandbox.run(args, std::move(env));
  harness::require_eq(run.code, 0, args.front() + ": " + run.describe());
  return run;
}

std::string send(const Sandbox& sandbox, const std::string& id, const std::string& text,
                 const std::string& sender) {
  // The `--` ends the options, so a text that starts with a dash is still sent as text.
  const auto run = ok(sandbox, {"send", id, "--", text}, {{"VORN_ID", sender}});
  harness::require(run.out.ends_with(".msg\n"), run.describe());
  // Drops the newline only; the check above has shown that it is there.
  return run.out.substr(0, run.out.size() - 1);
}

PollOutput drain(const Sandbox& sandbox, const std::string& id) {
  return parse_poll_output(ok(sandbox, {"poll", id, "listen", "--drain"}).out);
}

PollOutput poll_once(const Sandbox& sandbox, const std::string& id,
                     std::vector<std::string> extra) {
  std::vector<std::string> args{"poll", id, "listen", "--once", "--pulse-interval", "0.3"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto run = sandbox.run(args);
  harness::require_eq(run.code, 0, "poll: " + run.describe());
  return parse_poll_output(run.out);
}

void create_listener(const Sandbox& sandbox, const std::string& id) {
  harness::require_eq(poll_once(sandbox, id).messages.size(), std::size_t{0}, "fresh listener");
}

std::string send_to_new_listener(const Sandbox& sandbox) {
  harness::require_eq(
      sandbox.run({"poll", "x", "listen", "--once", "--pulse-interval", "0.1"}).code, 0, "x");
  const auto sent = sandbox.run({"send", "x", "once"});
  harness::require_eq(sent.code, 0, sent.describe());
  return sent.out.substr(0, sent.out.size() - 1);
}

std::vector<std::string> listen_args(const std::string& id, std::vector<std::string> extra) {
  std::vector<std::string> args{"poll", id, "listen"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    // Every line must end in a newline, the last one too. For "{}\n{}\n", `at` goes 0, 3, 6 and
    // stops at the size; empty output gives no lines.
    harness::require(end != std::string::npos, "a JSON line without its end: " + out);
    lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

bool is_present(const std::filesystem::path& path) {
  std::error_code ignored;
  // The overload with an error code returns false where the other would throw. Links are followed,
  // so a dangling one counts as absent.
  return std::filesystem::exists(path, ignored);
}

}  // namespace vorn_test
