// Which thread's crash belongs to the work it runs, for both platforms.

#include <atomic>
#include <cstdint>

#include "crash_note.hpp"
#include "platform/crash.hpp"

namespace platform {
namespace {

// constinit: read from a signal handler, which must not start a lazy initialisation.
constinit thread_local bool owned = false;
constinit std::atomic<std::uint32_t*> unowned_note{nullptr};

}  // namespace

CrashOwner::CrashOwner() noexcept : outer_(owned) { owned = true; }

CrashOwner::~CrashOwner() { owned = outer_; }

namespace detail {

void note_crash_if_unowned() noexcept {
  std::uint32_t* const note = unowned_note.load(std::memory_order_acquire);
  if (note == nullptr || owned) return;
  std::atomic_ref<std::uint32_t>(*note).store(1, std::memory_order_release);
}

void set_unowned_note(std::uint32_t* note) noexcept {
  unowned_note.store(note, std::memory_order_release);
}

}  // namespace detail
}  // namespace platform
