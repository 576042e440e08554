#pragma once
// Whole-file writes and copies.

#include <filesystem>
#include <string_view>

namespace platform {

/// Makes `bytes` the whole content of `file`, creating it or replacing what it held. Not
/// atomic: a reader may see a partial file while it is written. Throws std::system_error with
/// the system's message and the step ("write {file}") on failure.
void write_file(const std::filesystem::path& file, std::string_view bytes);

/// Copies `from` to `to`, replacing a file already there, with the attributes the platform's
/// ordinary copy carries (permission bits on POSIX). The copy can be executed as soon as this
/// returns: on POSIX no child that this process starts meanwhile inherits it open for writing,
/// which would make executing it fail with "Text file busy". Throws std::filesystem_error with
/// the system's message and both paths.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
