#pragma once
// Facts about this process.

#include <cstdint>
#include <filesystem>

namespace platform {

/// The id of the current process.
std::uint32_t current_process_id() noexcept;

/// How many fork() copies stand between this process and the first of its line that asked
/// (POSIX: counted in every copy fork() makes, as pthread_atfork tells it; posix_spawn, system()
/// and popen() make none), so that code which runs a caller's function can see that it returns
/// in a copy the function made: the number then differs from the one read before. Always 0 on
/// Windows, which has no fork. Cheap enough to ask around every call.
unsigned fork_generation() noexcept;

/// The path of the running executable (/proc/self/exe; GetModuleFileNameW). Throws
/// std::system_error when the system cannot say.
std::filesystem::path current_executable();

}  // namespace platform
