#pragma once
// File permissions that bind in a test run by the administrator, as CI runs them: without it, a
// test of what an ordinary user meets (a directory made read-only) shows nothing there.

namespace test_support {

/// While alive, file permissions bind on the calling thread, and on the threads it starts
/// meanwhile, as they would for an ordinary user: on Linux the administrator's capabilities to
/// pass them by (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) leave the thread's effective
/// set, and come back at the end. One at a time on a thread.
class BindingPermissions {
 public:
  BindingPermissions();
  ~BindingPermissions();
  BindingPermissions(const BindingPermissions&) = delete;
  BindingPermissions& operator=(const BindingPermissions&) = delete;

  /// Whether permissions bind now: false on Windows, and where the capabilities could not be
  /// set aside; a test then has nothing to show.
  bool active() const noexcept { return active_; }

 private:
  bool active_ = false;
  bool restore_ = false;
};

}  // namespace test_support
