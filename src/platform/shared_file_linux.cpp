#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/shared_file.hpp"
#include "platform/text.hpp"
#include "posix_support.hpp"

namespace platform {

SharedFile::SharedFile(const std::filesystem::path& file, std::uint64_t size) : file_(file) {
  const int fd = posix::retry_interrupted(
      [&] { return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); });
  if (fd < 0) throw posix::last_error("open " + path_to_utf8(file));
  handle_.reset(fd);
  map_at_least(size);
}

SharedFile::SharedFile(std::uint64_t size) {
  const int fd = ::memfd_create("shared", MFD_CLOEXEC);
  if (fd < 0) throw posix::last_error("make a shared file");
  handle_.reset(fd);
  // A copy of this process holds the same descriptor, and the path opens what it refers to.
  file_ = "/proc/self/fd/" + std::to_string(fd);
  map_at_least(size);
}

SharedFile::~SharedFile() { unmap(); }

void SharedFile::unmap() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void SharedFile::map_at_least(std::uint64_t size) {
  const int fd = posix::fd_of(handle_);
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw posix::last_error("map " + path_to_utf8(file_));
  auto length = static_cast<std::uint64_t>(status.st_size);
  if (length < size) {
    // Blocks (or pages) taken now: a write into a hole of a full disk or memory would end the
    // process with SIGBUS.
    if (const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); error != 0) {
      throw posix::error(error, "grow " + path_to_utf8(file_));
    }
    length = size;
  }
  unmap();
  if (length == 0) return;
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) throw posix::last_error("map " + path_to_utf8(file_));
  data_ = static_cast<std::byte*>(data);
  size_ = length;
}

}  // namespace platform
