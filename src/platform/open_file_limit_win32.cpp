/*
 * Leaves the limit alone on Windows and always returns an empty optional.
 */
#include <cstdint>
#include <optional>

#include "platform/open_file_limit.hpp"

namespace platform {

std::optional<std::uint64_t> raise_open_file_limit() noexcept { return std::nullopt; }

}  // namespace platform
