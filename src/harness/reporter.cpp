/*
 * Maps failure types to the names that reports print, and adds a finished test's status to the
 * matching tally of a run summary.
 */
#include "reporter.hpp"

namespace harness {

std::string_view failure_type_name(FailureType type) {
  switch (type) {
    case FailureType::none:
      return "";
    case FailureType::check:
      return "check";
    case FailureType::exception:
      return "exception";
    case FailureType::outcome:
      return "outcome";
    case FailureType::expectation:
      return "expectation";
    case FailureType::no_body:
      return "no body";
    case FailureType::crashed:
      return "crashed";
    case FailureType::exited:
      return "exited";
    case FailureType::timeout:
      return "timeout";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// Raises one tally per call; flaky is not touched here, because a status alone cannot show earlier
// failed attempts.
void count_result(RunSummary& summary, Status status) {
  switch (status) {
    case Status::passed:
      ++summary.passed;
      break;
    case Status::failed:
      ++summary.failed;
      break;
    case Status::ignored:
      ++summary.ignored;
      break;
    case Status::interrupted:
      ++summary.interrupted;
      break;
    case Status::skipped:
      ++summary.skipped;
      break;
  }
}

}  // namespace harness
