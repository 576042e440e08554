#pragma once
// What the crash handlers of both platforms share: the note of a crash no test owns.

#include <cstdint>

namespace platform::detail {

/// Sets the note that note_unowned_crashes named when the calling thread has no CrashOwner.
/// Safe in a signal handler.
void note_crash_if_unowned() noexcept;

/// Where note_crash_if_unowned writes.
void set_unowned_note(std::uint32_t* note) noexcept;

}  // namespace platform::detail
