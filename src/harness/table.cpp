#include "harness/table.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness::detail {

void run_row(void (*body)(), std::string (*values)()) {
  std::vector<TestFailure> recorded;
  std::optional<TestFailure> ended;
  std::exception_ptr other;  // a skip, or an exception that is no check's
  {
    FailureLog log;  // the row's own, so that its last failure can carry the row
    try {
      body();
    } catch (const TestFailure& failure) {
      ended = failure;
    } catch (...) {
      other = std::current_exception();
    }
    recorded = log.take();
  }
  // Handed on to the test's own log, in order, the last of all with the row's values.
  for (const TestFailure& failure : recorded) {
    const bool last = !ended && &failure == &recorded.back();
    report_failure(OnFailure::go_on, failure.message() + (last ? "\nrow: " + values() : ""),
                   failure.where());
  }
  if (ended) throw TestFailure(ended->message() + "\nrow: " + values(), ended->where());
  if (other) std::rethrow_exception(other);
}

}  // namespace harness::detail
