#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "vorn/cli.hpp"
#include "vorn/command_support.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener.hpp"
#include "vorn/registration.hpp"
#include "vorn/standard_error.hpp"
#include "vorn/undelivered_count.hpp"
#include "vorn/vorn_id.hpp"

namespace vorn {
namespace {

// The largest note on stuck messages that list shows: one name and one reason.
constexpr std::size_t kMaxStuckNoteBytes = 4096;

// The ids of the listener directories under the plugin home, sorted; other entries are not
// listeners and are skipped. None only where there is no vornery/: one that cannot be read
// throws, rather than pass for empty. An entry that cannot be looked at is kept, for its
// reading to say why.
std::vector<std::string> listener_ids(const std::filesystem::path& plugin_home) {
  std::vector<std::string> ids;
  const auto vornery = vornery_path(plugin_home);
  std::error_code error;
  std::filesystem::directory_iterator entries(vornery, error);
  if (error == std::errc::no_such_file_or_directory) return ids;
  if (error) throw std::filesystem::filesystem_error("read the listeners", vornery, error);
  for (const auto& entry : entries) {
    auto id = platform::path_to_utf8(entry.path().filename());
    std::error_code unknown;
    if (is_valid_vorn_id(id) && (entry.is_directory(unknown) || unknown)) {
      ids.push_back(std::move(id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// `text` left-aligned in a column `width` wide, and the gap to the next column.
std::string cell(std::string_view text, std::size_t width) {
  std::string padded{text};
  padded.resize(std::max(width, text.size()) + 2, ' ');
  return padded;
}

// The version of the JSON that list and live print: it changes when a member changes meaning
// or goes away, not when one is added.
constexpr int kJsonFormatVersion = 1;

std::string json_line(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

int run_list(const Environment& environment, std::span<const std::string> args) {
  const auto format = parse_format_only("list", args);
  const auto& plugin_home = require_plugin_home(environment);
  const auto ids = listener_ids(plugin_home);
  if (ids.empty()) {
    say("No vorns.\n");
    return kExitOk;
  }
  std::size_t id_width = 2;
  for (const auto& id : ids) id_width = std::max(id_width, id.size());
  if (format == Format::text) {
    std::cout << cell("ID", id_width) << cell("STATE", 7) << cell("PID", 10) << "UNDELIVERED\n";
  }
  // One listener that cannot be read must not hide the others: it is named on stderr instead.
  bool all_read = true;
  for (const auto& id : ids) {
    const ListenerPaths paths(plugin_home, id);
    try {
      const auto record = read_record(paths.info);
      const auto undelivered = count_undelivered(paths);
      const auto state = listener_state(paths);
      if (format == Format::json) {
        nlohmann::ordered_json row{{"format_version", kJsonFormatVersion},
                                   {"id", id},
                                   {"state", to_string(state)},
                                   {"pid", nullptr},
                                   {"undelivered", undelivered}};
        if (record) row["pid"] = record->pid;
        std::cout << json_line(row);
      } else {
        std::cout << cell(id, id_width) << cell(to_string(state), 7)
                  << cell(record ? std::to_string(record->pid) : "-", 10) << undelivered << '\n';
      }
      // A message its listener cannot read holds nothing up, but someone should look at it.
      const auto stuck = platform::read_file(stuck_note_path(paths), kMaxStuckNoteBytes);
      if (stuck && !stuck.bytes.empty()) say("vorn: " + id + ": STUCK " + stuck.bytes);
      if (stuck.error == platform::FileError::too_large) {
        say("vorn: " + id + ": STUCK (the note " + platform::path_to_utf8(stuck_note_path(paths)) +
            " is larger than " + std::to_string(kMaxStuckNoteBytes) + " bytes)\n");
      }
    } catch (const std::exception& error) {
      std::cout.flush();
      say("vorn: cannot read listener " + id + ": " + error.what() + "\n");
      all_read = false;
    }
  }
  if (!all_read) return kExitError;
  return kExitOk;
}

int run_live(const Environment& environment, std::span<const std::string> args) {
  const auto format = parse_format_only("live", args);
  const auto& plugin_home = require_plugin_home(environment);
  std::vector<std::string> live;
  bool all_read = true;
  for (const auto& id : listener_ids(plugin_home)) {
    try {
      if (listener_state(ListenerPaths(plugin_home, id)) == ListenerState::live) {
        live.push_back(id);
      }
    } catch (const std::exception& error) {
      say("vorn: cannot read listener " + id + ": " + error.what() + "\n");
      all_read = false;
    }
  }
  if (format == Format::json) {
    std::cout << json_line({{"format_version", kJsonFormatVersion}, {"ids", live}});
  } else {
    for (const auto& id : live) std::cout << id << '\n';
  }
  return all_read ? kExitOk : kExitError;
}

}  // namespace vorn
