#include <cstddef>
#include <memory>
#include <ostream>

#include "console_reporter.hpp"

namespace harness {
namespace {

constexpr std::size_t kMarksPerLine = 80;

// The console report with a character per finished test, kMarksPerLine to a line.
class TerseReporter final : public ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

 protected:
  void write_result(const TestResult& result) override {
    switch (result.status) {
      case Status::passed:
        out() << '.';
        break;
      case Status::failed:
        out() << paint("F", kRed);
        break;
      case Status::ignored:
        out() << paint("i", kYellow);
        break;
      case Status::interrupted:
        out() << paint("I", kRed);
        break;
      case Status::skipped:
        out() << paint("s", kYellow);
        break;
    }
    if (++marks_ % kMarksPerLine == 0) out() << '\n';
  }

  // Ends a line of marks that other text is about to follow.
  void end_line() override {
    if (marks_ % kMarksPerLine != 0) out() << '\n';
    marks_ = 0;
  }

 private:
  std::size_t marks_ = 0;  // marks written on the current line and those before it
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(std::ostream& out, bool color, bool interactive,
                                              std::size_t slowest) {
  return std::make_unique<TerseReporter>(out, color, interactive, slowest);
}

}  // namespace harness
