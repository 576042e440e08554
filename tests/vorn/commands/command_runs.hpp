#pragma once
// Runs of the built messenger that the command tests share: a command that must succeed, a
// message sent, a listener run once or drained.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace vorn_test {

/// Runs the messenger with `args` and `env`; fails the test unless it exits with 0.
Run ok(const Sandbox& sandbox, std::vector<std::string> args, EnvList env = {});

/// Sends `text` to `id` as `sender` (no VORN_ID when empty); returns the new message's name and
/// fails the test when the send fails.
std::string send(const Sandbox& sandbox, const std::string& id, const std::string& text,
                 const std::string& sender = {});

/// `poll id listen --drain`; what it printed.
PollOutput drain(const Sandbox& sandbox, const std::string& id);

/// `poll id listen --once --pulse-interval 0.3` with `extra` after it; what it printed, and
/// fails the test unless it exits with 0.
PollOutput poll_once(const Sandbox& sandbox, const std::string& id,
                     std::vector<std::string> extra = {});

/// Starts a listener for `id` once, so that the id exists to send to.
void create_listener(const Sandbox& sandbox, const std::string& id);

/// Starts a listener "x" once and sends it one message; the message's name.
std::string send_to_new_listener(const Sandbox& sandbox);

/// `poll id listen` with `extra` after it.
std::vector<std::string> listen_args(const std::string& id, std::vector<std::string> extra);

/// Each line of `out` as JSON; fails the test on a line without its end.
std::vector<nlohmann::json> json_lines(const std::string& out);

/// Whether something is at `path`; an error counts as nothing.
bool is_present(const std::filesystem::path& path);

}  // namespace vorn_test
