#pragma once
// Facts about processes: this one and others by id.

#include <cstdint>
#include <filesystem>

namespace platform {

/// The id of the current process.
std::uint32_t current_process_id() noexcept;

/// Whether a process with id `pid` is running now (signal 0 on POSIX; OpenProcess and
/// GetExitCodeProcess on Windows). A process we may not signal still counts as running.
bool process_is_running(std::uint32_t pid) noexcept;

/// The path of the running executable (/proc/self/exe; GetModuleFileNameW). Throws
/// std::system_error when the system cannot say.
std::filesystem::path current_executable();

}  // namespace platform
