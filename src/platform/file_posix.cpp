#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "spawn_gate.hpp"

namespace platform {

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  const auto fail = [&](int error) {
    throw std::system_error(error, std::generic_category(), "write " + path_to_utf8(file));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // close() reports deferred write errors (e.g. a full disk on some file systems).
  if (::close(fd) != 0) fail(errno);
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::unique_lock writing(detail::spawn_gate());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace platform
