#pragma once
// A descriptor or handle that a public class owns, without its header naming the system's types.

#include <cstdint>

#include "platform/unique_handle.hpp"

namespace platform {

/// A file descriptor (POSIX) or HANDLE (Windows) stored as an integer; -1 (on Windows
/// INVALID_HANDLE_VALUE) means none. Each platform's bodies turn it into their own type through
/// posix_support.hpp or win32_support.hpp, and define owns() and close() there.
struct OwnedHandleTraits {
  using Value = std::intptr_t;
  static constexpr Value kNone = -1;
  static bool owns(Value value) noexcept;
  static void close(Value value) noexcept;
};

/// Owns one descriptor or handle of a public class and closes it when destroyed.
using OwnedHandle = UniqueHandle<OwnedHandleTraits>;

}  // namespace platform
