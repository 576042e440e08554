#include "children_registry.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/children.hpp"

namespace platform {
namespace {

struct Entry {
  std::uint32_t pid = 0;  // 0 until the child has started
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

void ChildRegistration::attach(std::uint32_t pid, std::function<void()> end,
                               std::function<void()> interrupt) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Entry& entry = r.entries.at(id_);
  entry.pid = pid;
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

std::vector<std::uint32_t> registered_children() {
  using namespace std::chrono_literals;
  Registry& r = registry();
  const auto give_up = std::chrono::steady_clock::now() + 1s;
  for (;;) {
    {
      std::lock_guard lock(r.mutex);
      std::vector<std::uint32_t> pids;
      bool starting = false;
      for (const auto& [id, entry] : r.entries) {
        if (entry.pid != 0) pids.push_back(entry.pid);
        starting = starting || (entry.pid == 0 && !entry.ended);
      }
      if (!starting || std::chrono::steady_clock::now() >= give_up) return pids;
    }
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace detail
}  // namespace platform
