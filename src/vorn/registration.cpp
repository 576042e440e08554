#include "vorn/registration.hpp"

#include <system_error>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "vorn/time_text.hpp"
#include "vorn/unique_token.hpp"

namespace vorn {

const char* to_string(ListenerState state) noexcept {
  switch (state) {
    case ListenerState::live:
      return "live";
    case ListenerState::stopped:
      return "stopped";
    case ListenerState::stale:
      break;
  }
  return "stale";
}

ListenerState listener_state(const ListenerPaths& paths) {
  const auto record = read_record(paths.info);
  std::error_code ignored;
  const bool ready = std::filesystem::exists(paths.ready, ignored);
  if (ready && record && platform::process_is_running(record->pid)) return ListenerState::live;
  if (!ready && record && record->state == kStateStopped) return ListenerState::stopped;
  return ListenerState::stale;
}

std::optional<std::uint32_t> other_live_listener(const ListenerPaths& paths) {
  std::error_code ignored;
  if (!std::filesystem::exists(paths.ready, ignored)) return std::nullopt;
  const auto record = read_record(paths.info);
  if (!record || record->pid == platform::current_process_id() ||
      !platform::process_is_running(record->pid)) {
    return std::nullopt;
  }
  return record->pid;
}

Registration::Registration(const ListenerPaths& paths, std::string id, bool take_over)
    : paths_(paths) {
  std::filesystem::create_directories(paths_.inbox);
  record_.vorn_id = std::move(id);
  record_.started = utc_timestamp(std::chrono::system_clock::now());
  record_.pid = platform::current_process_id();
  const auto previous = take_over ? read_record(paths_.info) : std::nullopt;
  record_.session_id =
      previous && !previous->session_id.empty() ? previous->session_id : unique_token();
  // The record first, then `ready`: whoever sees `ready` finds a record that names us.
  write_record(paths_.info, record_);
  platform::replace_file(paths_.ready, "");
}

Registration::~Registration() { release(); }

bool Registration::still_ours() const {
  const auto current = read_record(paths_.info);
  return current && current->pid == record_.pid;
}

void Registration::heartbeat() {
  if (released_ || !still_ours()) return;
  record_.heartbeat = utc_timestamp(std::chrono::system_clock::now());
  write_record(paths_.info, record_);
}

void Registration::release() noexcept {
  if (released_) return;
  released_ = true;
  try {
    // A handoff child that took over owns the files now; leave them to it.
    if (!still_ours()) return;
    std::filesystem::remove(paths_.ready);
    record_.state = kStateStopped;
    write_record(paths_.info, record_);
  } catch (const std::exception&) {
    // Best effort on the way out: a leftover `ready` whose process is gone reads as stale.
  }
}

}  // namespace vorn
