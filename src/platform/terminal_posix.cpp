#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>

#include "platform/terminal.hpp"

namespace platform {

bool stdout_is_color_terminal() noexcept { return isatty(STDOUT_FILENO) == 1; }

std::size_t stdout_terminal_columns() noexcept {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace platform
