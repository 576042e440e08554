#pragma once
// An error the harness raises inside a test (a fixture's failed setup, say) whose message is
// already the whole report: the runner shows it as it is, without the exception's type.

#include <stdexcept>

namespace harness {

class ReportedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace harness
