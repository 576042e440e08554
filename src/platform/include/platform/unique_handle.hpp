#pragma once
// The one owner of a system resource (a descriptor, a handle) that every owning type of the
// platform layer is an instance of, so moving, releasing and closing are written once.

#include <utility>

namespace platform {

/// Owns one value of a system resource and closes it when destroyed or reset. `Traits` says
/// what the value is and how it goes back to the system:
///
///   using Value = ...;                        // a small, trivially copyable value
///   static constexpr Value kNone = ...;       // what a default or moved-from owner holds
///   static bool owns(Value) noexcept;         // whether the value is one to close
///   static void close(Value) noexcept;        // closes it, ignoring the system's error
///
/// Closing ignores errors; where one matters (a write error the system defers to the close), the
/// caller takes the value with release() and closes it itself. Movable, not copyable: a
/// moved-from owner holds kNone.
template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Value value) noexcept : value_(value) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Value get() const noexcept { return value_; }
  /// Whether it holds a value to close.
  explicit operator bool() const noexcept { return Traits::owns(value_); }
  /// Gives up ownership without closing.
  Value release() noexcept { return std::exchange(value_, Traits::kNone); }
  /// Closes what it owns, if anything, and takes `value` instead.
  void reset(Value value = Traits::kNone) noexcept {
    if (Traits::owns(value_)) Traits::close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::kNone;
};

}  // namespace platform
