#include "children_registry.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/children.hpp"

namespace platform {
namespace {

struct Entry {
  std::function<void()> end;
  bool ended = false;
};

// Entries are ended under the lock, so an entry's action never runs after its child was
// reaped and deregistered (its id could belong to some other process by then).
struct Registry {
  std::mutex mutex;
  bool closed = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Entry> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::atomic<LingeringOutputNotice> lingering_notice{nullptr};
std::atomic<std::chrono::milliseconds::rep> lingering_grace{0};

[[noreturn]] void throw_canceled(const std::string& context) {
  throw std::system_error(std::make_error_code(std::errc::operation_canceled), context);
}

}  // namespace

void end_all_children() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.closed = true;
  for (auto& [id, entry] : r.entries) {
    if (entry.end && !entry.ended) entry.end();
    entry.ended = true;
  }
}

void watch_lingering_output(std::chrono::milliseconds grace,
                            LingeringOutputNotice notice) noexcept {
  lingering_grace.store(grace.count());
  lingering_notice.store(notice);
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

void ChildRegistration::attach(std::function<void()> end) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Entry& entry = r.entries.at(id_);
  if (entry.ended) {
    end();
  } else {
    entry.end = std::move(end);
  }
}

void ChildRegistration::throw_if_ended(const std::string& context) const {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.entries.at(id_).ended) {
    lock.unlock();
    throw_canceled(context);
  }
}

void ReadersDone::arrive() noexcept {
  std::lock_guard lock(mutex_);
  if (--left_ == 0) arrived_.notify_all();
}

bool ReadersDone::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [this] { return left_ <= 0; });
}

void notice_lingering_output(ReadersDone& readers, const std::string& program, std::uint32_t pid,
                             const std::function<std::vector<std::uint32_t>()>& holders) {
  const LingeringOutputNotice notice = lingering_notice.load();
  if (notice == nullptr || readers.wait_for(std::chrono::milliseconds(lingering_grace.load()))) {
    return;
  }
  notice({program, pid, holders()});
}

}  // namespace detail
}  // namespace platform
