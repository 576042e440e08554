#pragma once
// What run_captured uses to keep track of its running children. Private to the platform layer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::detail {

/// One child of run_captured, known to end_all_children and interrupt_all_children from
/// construction to destruction.
/// Register before starting the child, so that an interruption cannot slip in between.
class ChildRegistration {
 public:
  /// Throws std::system_error (operation_canceled, with `context`) once end_all_children ran.
  explicit ChildRegistration(const std::string& context);
  ~ChildRegistration();
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;

  /// Gives the started child's process id and the actions that end it and all it started, and
  /// that ask it to stop (empty when it can only be ended). If end_all_children has run in the
  /// meantime, `end` runs at once; if interrupt_all_children has, the request is made at once.
  /// Neither may throw.
  void attach(std::uint32_t pid, std::function<void()> end, std::function<void()> interrupt);

  /// Throws std::system_error (operation_canceled, with `context`) when end_all_children ended
  /// this child.
  void throw_if_ended(const std::string& context) const;

 private:
  std::uint64_t id_;
};

/// The process ids of the children registered now, once none is between its registration and
/// attach (a start takes a moment; after a second of waiting, those that attached by then).
std::vector<std::uint32_t> registered_children();

}  // namespace platform::detail
