/*
 * Turns a listener's record into a single line of JSON and back. read_record hands the file's text
 * to parse, which insists on vorn_id and pid and leaves other members empty when they are missing.
 * Unreadable or malformed records come back as nullopt, while one over kMaxRecordBytes throws.
 */
#include "vorn/listener_record.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/file.hpp"
#include "platform/text.hpp"

namespace vorn {
namespace {

// A member of the wrong type counts as missing, so it cannot make the whole record unreadable.
std::string string_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

std::string ListenerRecord::to_json() const {
  // Ordered, so the file reads in the same key order as every other record.
  nlohmann::ordered_json object;
  object["vorn_id"] = vorn_id;
  object["started"] = started;
  object["mode"] = mode;
  object["pid"] = pid;
  object["session_id"] = session_id;
  object["state"] = state;
  // Left out while empty; parse turns the missing member back into an empty string.
  if (!heartbeat.empty()) object["heartbeat"] = heartbeat;
  // Replace, not throw, should an id or time ever carry invalid UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ListenerRecord> ListenerRecord::parse(std::string_view text) {
  // With exceptions switched off, bad JSON yields a discarded value, tested next.
  const auto object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  // Negative and fractional numbers are refused, and the range is checked before the cast below:
  // 4294967296 would otherwise become pid 0.
  const auto pid = object.find("pid");
  if (pid == object.end() || !pid->is_number_unsigned() ||
      pid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const auto id = object.find("vorn_id");
  if (id == object.end() || !id->is_string()) return std::nullopt;
  ListenerRecord record;
  record.vorn_id = id->get<std::string>();
  record.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  record.started = string_member(object, "started");
  record.mode = string_member(object, "mode");
  record.session_id = string_member(object, "session_id");
  record.state = string_member(object, "state");
  record.heartbeat = string_member(object, "heartbeat");
  return record;
}

std::optional<ListenerRecord> read_record(const std::filesystem::path& path) {
  const auto text = platform::read_file(path, kMaxRecordBytes);
  if (text.error == platform::FileError::too_large) {
    throw std::system_error(text.error, "read " + platform::path_to_utf8(path));
  }
  if (!text) return std::nullopt;
  return ListenerRecord::parse(text.bytes);
}

}  // namespace vorn
