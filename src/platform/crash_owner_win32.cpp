// Windows notes a crash no test owns in the handlers end_quietly_on_crash installs.

#include <cstdint>

#include "crash_note.hpp"
#include "platform/crash.hpp"

namespace platform {

void note_unowned_crashes(std::uint32_t* note) noexcept { detail::set_unowned_note(note); }

}  // namespace platform
