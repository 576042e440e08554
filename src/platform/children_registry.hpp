#pragma once
// What the POSIX and Windows runners share to keep track of their running children. Private
// to the platform layer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/children.hpp"

namespace platform::detail {

/// One child of run_captured, known to end_all_children from construction to destruction.
/// Register before starting the child, so that an interruption cannot slip in between.
class ChildRegistration {
 public:
  /// Throws std::system_error (operation_canceled, with `context`) once end_all_children ran.
  explicit ChildRegistration(const std::string& context);
  ~ChildRegistration();
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;

  /// Gives the action that ends the started child and all it started. If end_all_children has
  /// run in the meantime, the action runs at once. `end` must not throw.
  void attach(std::function<void()> end);

  /// Throws std::system_error (operation_canceled, with `context`) when end_all_children ended
  /// this child.
  void throw_if_ended(const std::string& context) const;

 private:
  std::uint64_t id_;
};

/// Counts the output readers of one child down to zero.
class ReadersDone {
 public:
  explicit ReadersDone(int readers) noexcept : left_(readers) {}
  /// One reader has reached the end of its stream.
  void arrive() noexcept;
  /// Whether every reader arrived within `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int left_;
};

/// Call once the child has exited, before joining its readers. When they have not all arrived
/// within the grace that watch_lingering_output set, calls its notice with `program`, `pid` and
/// what `holders()` finds. Returns at once when no notice is set.
void notice_lingering_output(ReadersDone& readers, const std::string& program, std::uint32_t pid,
                             const std::function<std::vector<std::uint32_t>()>& holders);

}  // namespace platform::detail
