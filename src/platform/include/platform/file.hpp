#pragma once
// Whole-file writes.

#include <filesystem>
#include <string_view>

namespace platform {

/// Makes `bytes` the whole content of `file`, creating it or replacing what it held. Not
/// atomic: a reader may see a partial file while it is written. Throws std::system_error with
/// the system's message and the step ("write {file}") on failure.
void write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
