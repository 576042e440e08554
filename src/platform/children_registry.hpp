#pragma once
// What run_captured uses to keep track of its running children. Private to the platform layer.

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace platform::detail
