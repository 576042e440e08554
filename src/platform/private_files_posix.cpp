/*
 * Restricts files to their owner, through the umask for new ones and chmod for existing ones.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_files.hpp"
#include "posix_support.hpp"

namespace platform {

void keep_new_files_private() noexcept { ::umask(S_IRWXG | S_IRWXO); }

void make_private(const std::filesystem::path& path, std::error_code& error) noexcept {
  error.clear();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = posix::make_error(errno);
    return;
  }
  constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
  // chmod would follow a link to its target, so links are skipped, as are other users' files,
  // without an error.
  if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & kOthers) == 0) return;
  if (::chmod(path.c_str(), info.st_mode & 07777 & ~kOthers) != 0) error = posix::make_error(errno);
}

}  // namespace platform
