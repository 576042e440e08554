/*
 * Hands every caller the same lock, built on first use.
 */
#include "spawn_gate.hpp"

namespace platform::detail {

std::shared_mutex& spawn_gate() {
  static std::shared_mutex gate;
  return gate;
}

}  // namespace platform::detail
