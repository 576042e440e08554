#pragma once
// What the file facility's bodies share. Private to the platform layer.

#include <filesystem>

namespace platform::detail {

/// A free name for a temporary file beside `file`: ".tmp-{pid}-{16 random hex digits}". Names
/// starting with '.' are never taken for messages or records.
std::filesystem::path temporary_sibling(const std::filesystem::path& file);

}  // namespace platform::detail
