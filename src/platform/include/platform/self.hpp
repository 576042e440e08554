#pragma once
// Facts about this process.

#include <cstdint>
#include <filesystem>

namespace platform {

/// The id of the current process.
std::uint32_t current_process_id() noexcept;

/// The path of the running executable (/proc/self/exe; GetModuleFileNameW). Throws
/// std::system_error when the system cannot say.
std::filesystem::path current_executable();

}  // namespace platform
