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

HARNESS_TABLE_TEST(quote_command_line, kQuoteCases, const QuoteCase& c) {
  harness::require_eq(text::quote_command_line(c.argv), c.quoted);
}

HARNESS_TEST(quote_command_line_rejects_what_cannot_be_split_back) {
  const std::vector<std::vector<std::string>> refused = {{}, {R"(C:\a"b\vorn.exe)", "x"}};
  for (const auto& argv : refused) {
    harness::require_throws<std::invalid_argument>([&] { text::quote_command_line(argv); },
                                                   harness::AnyException{},
                                                   std::to_string(argv.size()) + " argument(s)");
  }
}
