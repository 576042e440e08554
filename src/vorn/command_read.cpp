#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/message_name.hpp"
#include "vorn/standard_error.hpp"
#include "vorn/time_text.hpp"

namespace vorn {
namespace {

// The version of the JSON that read prints; see list's.
constexpr int kJsonFormatVersion = 1;

struct StoredMessage {
  std::string name;
  const char* where;  ///< "inbox" or "archive"
  std::filesystem::path path;
  std::chrono::system_clock::time_point sent;
  std::optional<std::string> sender;
};

// The messages of one folder. A name that says no time (one given by hand) is dated by its
// file; one that is gone by then was moved into the archive meanwhile, where it is found too.
void add_messages(const std::filesystem::path& dir, const char* where,
                  std::vector<StoredMessage>& messages) {
  for (auto& name : message_names(dir)) {
    auto path = dir / platform::path_from_utf8(name);
    auto origin = message_origin(name);
    if (!origin.sent) {
      std::error_code gone;
      const auto written = std::filesystem::last_write_time(path, gone);
      if (gone) continue;
      origin.sent = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(written));
    }
    messages.push_back(
        {std::move(name), where, std::move(path), *origin.sent, std::move(origin.sender)});
  }
}

void print(const StoredMessage& message, const std::string& body, Format format) {
  const auto sent = utc_timestamp(message.sent);
  if (format == Format::json) {
    nlohmann::ordered_json object{{"format_version", kJsonFormatVersion},
                                  {"name", message.name},
                                  {"sender", nullptr},
                                  {"sent", sent},
                                  {"where", message.where},
                                  {"size", body.size()},
                                  {"text", body}};
    if (message.sender) object["sender"] = *message.sender;
    std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
    return;
  }
  std::cout << "FROM " << message.sender.value_or("-") << " AT " << sent << " IN " << message.where
            << "\nMESSAGE " << message.name << ' ' << body.size() << '\n'
            << body << '\n';
}

}  // namespace

int run_read(const Environment& environment, std::span<const std::string> args) {
  const auto options = parse_read(args);
  if (!check_vorn_id(options.id)) return kExitError;
  const ListenerPaths paths(require_plugin_home(environment), options.id);
  std::error_code unreadable;
  if (!std::filesystem::is_directory(paths.dir, unreadable)) {
    say("vorn: no vorn named '" + options.id + "' at " + platform::path_to_utf8(paths.dir) + "\n");
    return kExitError;
  }
  // The inbox first: a message that moves into the archive while this reads is found there.
  std::vector<StoredMessage> messages;
  add_messages(paths.inbox, "inbox", messages);
  add_messages(paths.archive, "archive", messages);
  std::ranges::sort(messages, [](const StoredMessage& a, const StoredMessage& b) {
    return a.sent != b.sent ? a.sent > b.sent : a.name > b.name;
  });
  bool all_read = true;
  std::set<std::string> shown;
  for (const auto& message : messages) {
    if (options.limit && shown.size() == *options.limit) break;
    if (shown.contains(message.name)) continue;
    // As the listener does, only regular files are messages: a link is not followed.
    std::error_code gone;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(message.path, gone))) {
      continue;
    }
    const auto body = platform::read_file(message.path);
    if (body.status == platform::ReadStatus::missing) continue;
    if (!body) {
      std::cout.flush();
      say("vorn: read: cannot read " + platform::path_to_utf8(message.path) + ": " +
          body.error.message() + "\n");
      all_read = false;
      continue;
    }
    print(message, body.bytes, options.format);
    shown.insert(message.name);
  }
  return all_read ? kExitOk : kExitError;
}

}  // namespace vorn
