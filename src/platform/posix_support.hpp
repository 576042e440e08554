#pragma once
// What the POSIX bodies of the platform facilities share: owned descriptors and errno values as
// std::system_error with the system's message. Private to the platform layer; include only from
// *_posix.cpp and *_linux.cpp files.

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/owned_handle.hpp"
#include "platform/unique_handle.hpp"

namespace platform::posix {

/// A file descriptor as UniqueHandle owns it: -1 means none; closed with close(2), its error
/// ignored and EINTR not retried (Linux frees the descriptor however close() returns, so a
/// second close could hit another thread's new one).
struct FdTraits {
  using Value = int;
  static constexpr Value kNone = -1;
  static bool owns(Value fd) noexcept { return fd >= 0; }
  static void close(Value fd) noexcept;
};

/// Owns one file descriptor and closes it when destroyed. Not copyable, movable.
using Fd = UniqueHandle<FdTraits>;

/// The descriptor that `handle` owns.
inline int fd_of(const OwnedHandle& handle) noexcept { return static_cast<int>(handle.get()); }

/// `code` (an errno value) in std::system_category, the one category of this layer's POSIX
/// errors.
inline std::error_code make_error(int code) noexcept { return {code, std::system_category()}; }

/// std::system_error for `code`, its what() "{context}: {system message}". The context is a
/// short lower-case step, e.g. "spawn /usr/bin/vorn".
std::system_error error(int code, const std::string& context);

/// error() for errno; read it before any other call can overwrite it.
std::system_error last_error(const std::string& context);

/// Calls `call`, a system call that returns -1 and sets errno when it fails, again for as long
/// as a caught signal interrupts it (EINTR), and returns its first other result.
template <typename Call>
auto retry_interrupted(Call call) noexcept(noexcept(call())) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

/// Writes all of `bytes` to `fd`, going on after a partial write or a caught signal: 0, or the
/// errno value of the write that failed.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace platform::posix
