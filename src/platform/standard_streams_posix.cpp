#include "platform/standard_streams.hpp"

namespace platform {

void use_binary_standard_streams() noexcept {}

}  // namespace platform
