#include "platform/standard_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "standard_streams_support.hpp"

namespace platform {

std::error_code finish_standard_output() noexcept {
  // The C++ stream writes through C stdio (it is synchronised with it), so this flushes both.
  if (std::fflush(stdout) != 0) return {errno, std::generic_category()};
  // A write that failed earlier, while the buffer filled, left only the streams' error flags.
  if (std::ferror(stdout) != 0 || !std::cout) return std::make_error_code(std::errc::io_error);
  return detail::close_standard_output();
}

}  // namespace platform
