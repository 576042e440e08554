#include "vorn/registration.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "text/whole_number.hpp"
#include "vorn/time_text.hpp"
#include "vorn/unique_token.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kStarterSlot = 0;
constexpr unsigned kListenerSlot = 1;

bool is_present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Tries `slot` for up to `patience`: on Windows, asking whether an id is held takes its slots
// for a moment, and a relaying parent lets go of the listener's slot only as its child starts.
bool lock_within(platform::LockFile& file, unsigned slot, std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!file.try_lock(slot)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A listener known only by its record, as records written by hand are: `ready` exists and the
// record names another running process.
std::optional<std::uint32_t> live_by_record(const ListenerPaths& paths) {
  if (!is_present(paths.ready)) return std::nullopt;
  const auto record = read_record(paths.info);
  if (!record || record->pid == platform::current_process_id() ||
      !platform::process_is_running(record->pid)) {
    return std::nullopt;
  }
  return record->pid;
}

// Who holds the lock: the id in the lock file, else the record's.
std::uint32_t holder(const ListenerPaths& paths) {
  const auto text = platform::read_file(paths.lock, 32);
  const auto pid = text ? text::whole_number<std::uint32_t>(text.bytes) : std::nullopt;
  if (pid && *pid != 0) return *pid;
  const auto record = read_record(paths.info);
  return record ? record->pid : 0;
}

std::string own_pid() { return std::to_string(platform::current_process_id()); }

}  // namespace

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
  const bool ready = is_present(paths.ready);
  bool running = false;
  if (is_present(paths.lock)) {
    // Whatever process the record names now: a free lock means its listener is gone.
    // Asked without write access: `list` works for a reader who may not write, and on a
    // read-only mount.
    platform::LockFile file(paths.lock, platform::LockFile::Use::test);
    running = file.held_elsewhere(kStarterSlot) || file.held_elsewhere(kListenerSlot);
  } else {
    running = ready && record && platform::process_is_running(record->pid);
  }
  if (running) return ListenerState::live;
  if (!ready && record && record->state == kStateStopped) return ListenerState::stopped;
  return ListenerState::stale;
}

DuplicateListener::DuplicateListener(std::uint32_t pid)
    : std::runtime_error("another listener holds the id"), pid(pid) {}

ListenerLock::ListenerLock(const ListenerPaths& paths, platform::LockFile file)
    : path_(paths.lock), file_(std::move(file)) {}

ListenerLock ListenerLock::take(const ListenerPaths& paths) {
  std::filesystem::create_directories(paths.dir);
  // Checked before the lock file exists, so a record written by hand is left as it is.
  if (!is_present(paths.lock)) {
    if (const auto pid = live_by_record(paths)) throw DuplicateListener(*pid);
  }
  platform::LockFile file(paths.lock);
  if (!lock_within(file, kStarterSlot, 50ms) || !lock_within(file, kListenerSlot, 50ms)) {
    throw DuplicateListener(holder(paths));
  }
  file.set_content(own_pid());
  return {paths, std::move(file)};
}

ListenerLock ListenerLock::take_over(const ListenerPaths& paths) {
  std::filesystem::create_directories(paths.dir);
  platform::LockFile file(paths.lock);
  if (!lock_within(file, kListenerSlot, 2000ms)) throw DuplicateListener(holder(paths));
  file.set_content(own_pid());
  return {paths, std::move(file)};
}

void ListenerLock::pass_on() noexcept {
  passed_on_ = true;
  file_.unlock(kListenerSlot);
}

void ListenerLock::take_back() {
  // Only a handoff child takes the listener's slot without the starter's, which we still hold.
  if (!lock_within(file_, kListenerSlot, 2000ms)) throw DuplicateListener(0);
  passed_on_ = false;
  file_.set_content(own_pid());
}

bool ListenerLock::still_held() const noexcept { return !passed_on_ && file_.is_named(path_); }

Registration::Registration(const ListenerPaths& paths, std::string id, const ListenerLock& lock,
                           bool take_over)
    : paths_(paths), directory_(paths, lock) {
  directory_.create_directories(paths_.inbox);
  record_.vorn_id = std::move(id);
  record_.started = utc_timestamp(std::chrono::system_clock::now());
  record_.pid = platform::current_process_id();
  const auto previous = take_over ? read_record(paths_.info) : std::nullopt;
  record_.session_id =
      previous && !previous->session_id.empty() ? previous->session_id : unique_token();
  // The record first, then `ready`: whoever sees `ready` finds a record that names us.
  directory_.replace_file(paths_.info, record_.to_json());
  directory_.replace_file(paths_.ready, "");
}

Registration::~Registration() { release(); }

bool Registration::still_ours() const {
  const auto current = read_record(paths_.info);
  return current && current->pid == record_.pid;
}

bool Registration::still_holds() const noexcept { return directory_.still_ours(); }

std::optional<std::string> Registration::heartbeat() noexcept {
  try {
    if (released_ || !still_ours()) return std::nullopt;
    record_.heartbeat = utc_timestamp(std::chrono::system_clock::now());
    directory_.replace_file(paths_.info, record_.to_json());
    return std::nullopt;
  } catch (const DirectoryLost&) {
    // The record is the next listener's, or about to be: nothing failed.
    return std::nullopt;
  } catch (const std::exception& error) {
    return error.what();
  }
}

void Registration::release() noexcept {
  if (released_) return;
  released_ = true;
  try {
    // A handoff child that took over owns the files now, and so does a listener that started
    // where this one lost its directory or lock file (the directory refuses those writes).
    if (!still_ours()) return;
    directory_.remove(paths_.ready);
    record_.state = kStateStopped;
    directory_.replace_file(paths_.info, record_.to_json());
  } catch (const std::exception&) {
    // Best effort on the way out: a leftover `ready` whose process is gone reads as stale.
  }
}

}  // namespace vorn
