/*
 * Treats any terminal on standard output as able to show colour.
 */
#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform {

bool stdout_is_color_terminal() noexcept { return isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
