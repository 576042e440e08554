#pragma once
// What the file facility's bodies share. Private to the platform layer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include "platform/file.hpp"

namespace platform::detail {

/// A free name for a temporary file beside `file`: ".tmp-{pid}-{16 random hex digits}". Names
/// starting with '.' are never taken for messages or records.
std::filesystem::path temporary_sibling(const std::filesystem::path& file);

/// Whether `error` from opening a file means that there is no file by that name. One body per
/// platform.
bool means_missing(const std::error_code& error) noexcept;

/// read_file's result for a failure: missing or failed, with `error` as the reason.
FileContent failed_read(std::error_code error);

/// Reads the next bytes of an open file into `into`: how many (0 at the end), or sets `error`.
using ReadPiece = std::function<std::size_t(std::span<char> into, std::error_code& error)>;

/// read_file's flow once each platform's body has opened a regular file that the system says
/// holds `expected` bytes: reads it whole through `read`, no more than `max_bytes`.
FileContent read_opened(std::uint64_t expected, std::size_t max_bytes, const ReadPiece& read);

}  // namespace platform::detail
