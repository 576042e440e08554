#pragma once
// A descriptor or handle that a public class owns, without its header naming the system's types.

#include <cstdint>
#include <utility>

namespace platform {

/// Owns one file descriptor (POSIX) or HANDLE (Windows), stored as an integer, and closes it when
/// destroyed; -1 (on Windows INVALID_HANDLE_VALUE) means none. Each platform's bodies turn it
/// into their own type through posix_support.hpp or win32_support.hpp. Movable, not copyable.
class OwnedHandle {
 public:
  static constexpr std::intptr_t kNone = -1;

  OwnedHandle() noexcept = default;
  explicit OwnedHandle(std::intptr_t value) noexcept : value_(value) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : value_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  std::intptr_t get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != kNone; }
  /// Gives up ownership without closing.
  std::intptr_t release() noexcept { return std::exchange(value_, kNone); }
  /// Closes what it owns, if anything, and takes `value` instead.
  void reset(std::intptr_t value = kNone) noexcept;

 private:
  std::intptr_t value_ = kNone;
};

}  // namespace platform
