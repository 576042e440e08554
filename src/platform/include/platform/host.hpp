#pragma once
// The machine this process runs on.

#include <string>

namespace platform {

/// The machine's host name as UTF-8 (gethostname; GetComputerNameExW's DNS host name), or
/// "localhost" when the system cannot say: reports that show it must still be written.
std::string host_name();

}  // namespace platform
