#pragma once
// Reads of a child's output that fail, for the error paths of run_captured and of its callers:
// a real pipe rarely fails.

#include <system_error>

namespace test_support {

/// While alive, run_captured on this thread lets the first read of each of a child's output
/// streams through and fails the next one, as the system would with "permission denied"
/// (EACCES; ERROR_ACCESS_DENIED on Windows). Make one per run: a stream is known by its
/// descriptor or handle, which a later child may get again. One at a time on a thread.
class FailingOutputReads {
 public:
  FailingOutputReads();
  ~FailingOutputReads();
  FailingOutputReads(const FailingOutputReads&) = delete;
  FailingOutputReads& operator=(const FailingOutputReads&) = delete;

  /// The condition of the error that the failed reads report.
  static constexpr std::errc kCondition = std::errc::permission_denied;
};

}  // namespace test_support
