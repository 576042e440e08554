#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

#include "platform/standard_streams.hpp"

namespace platform {

// std::cin, std::cout and std::cerr write through these C streams, so they follow too.
void use_binary_standard_streams() noexcept {
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace platform
