// Windows command lines, built by portable code: the quoting table holds on every platform.

#include "text/command_line_quote.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/exception_checks.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "quote_cases.hpp"

// Compares the quoted text with the shared table, then checks that argument lists with no faithful
// command line are refused with std::invalid_argument.
HARNESS_TABLE_TEST(quote_command_line, kQuoteCases, const QuoteCase& c) {
  harness::require_eq(text::quote_command_line(c.argv), c.quoted);
}

struct RefusedCommandLine {
  harness::RowName name;
  std::vector<std::string> argv;
};

// Windows reads the program name without backslash escapes, so a quote inside it cannot be
// written.
const RefusedCommandLine kRefusedCommandLines[] = {
    {"no_program", {}},
    {"quote_in_the_program", {R"(C:\a"b\vorn.exe)", "x"}},
};

HARNESS_TABLE_TEST(quote_command_line_rejects_what_cannot_be_split_back, kRefusedCommandLines,
                   const RefusedCommandLine& c) {
  harness::require_throws<std::invalid_argument>([&] { text::quote_command_line(c.argv); });
}
