#include <unistd.h>

#include <string>

#include "platform/host.hpp"

namespace platform {

std::string host_name() {
  char name[256] = {};
  // A name cut short may lack its terminator; the last byte stays zero.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace platform
