#include "platform/private_files.hpp"

namespace platform {

// A new file inherits its directory's access list, which under a user's profile is the user's
// own; there is no umask to tighten.
void keep_new_files_private() noexcept {}

void make_private(const std::filesystem::path&, std::error_code& error) noexcept { error.clear(); }

}  // namespace platform
