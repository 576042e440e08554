#include "children_registry.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/children.hpp"

namespace platform {
namespace {

struct Entry {
  std::function<void()> end;
  std::function<void()> interrupt;  // empty when the child can only be ended
  bool ended = false;
  bool interrupt_pending = false;  // asked to stop before it had started
};

// Ends the entry's child, once; under the registry's lock.
void end_entry(Entry& entry) {
  if (entry.end && !entry.ended) entry.end();
  entry.ended = true;
}

// Asks the entry's child to stop, or ends it where it can only be ended; under the lock.
void interrupt_entry(Entry& entry) {
  if (entry.interrupt) {
    entry.interrupt();
  } else {
    end_entry(entry);
  }
}

// Entries are ended under the lock, so an entry's action never runs after its child was
// reaped and deregistered (its id could belong to some other process by then).
struct Registry {
  std::mutex mutex;
  bool closed = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Entry> entries;
};

// Never destroyed: a thread that a caller left behind may still register or end a child
// while the process exits.
Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

[[noreturn]] void throw_canceled(const std::string& context) {
  throw std::system_error(std::make_error_code(std::errc::operation_canceled), context);
}

}  // namespace

void end_all_children() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.closed = true;
  for (auto& [id, entry] : r.entries) end_entry(entry);
}

void interrupt_all_children() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, entry] : r.entries) {
    if (entry.ended) continue;
    if (entry.end) {
      interrupt_entry(entry);
    } else {
      entry.interrupt_pending = true;
    }
  }
}

namespace detail {

ChildRegistration::ChildRegistration(const std::string& context) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.closed) throw_canceled(context);
  id_ = r.next_id++;
  r.entries.emplace(id_, Entry{});
}

ChildRegistration::~ChildRegistration() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.erase(id_);
}

void ChildRegistration::attach(std::function<void()> end, std::function<void()> interrupt) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Entry& entry = r.entries.at(id_);
  if (entry.ended) {
    end();
    return;
  }
  entry.end = std::move(end);
  entry.interrupt = std::move(interrupt);
  if (entry.interrupt_pending) interrupt_entry(entry);
}

void ChildRegistration::throw_if_ended(const std::string& context) const {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.entries.at(id_).ended) {
    lock.unlock();
    throw_canceled(context);
  }
}

}  // namespace detail
}  // namespace platform
