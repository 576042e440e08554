/*
 * Answers std::nullopt for whatever path it gets, without examining it.
 */
#include "platform/trusted_file.hpp"

namespace platform {

std::optional<std::string> why_others_can_change(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace platform
