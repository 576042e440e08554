#include <stdlib.h>

#include <memory>

#include "platform/canonical.hpp"

namespace platform {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) noexcept {
  try {
    // realpath fails, as it should, when the path or a directory on the way is missing.
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                            &::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace platform
