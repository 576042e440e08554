/*
 * Holds one table of argument lists, each paired with its exact command line, so that tests
 * including it work from the same cases. A row can be read both ways: quoting argv must give the
 * text, and splitting the text must give argv back.
 */
#pragma once
// Argument lists and the Windows command lines that stand for them: the quoting test checks
// the text, the Windows process test round-trips the lists through a real child.

#include <string>
#include <vector>

#include "harness/table.hpp"

struct QuoteCase {
  harness::RowName name;
  std::vector<std::string> argv;  ///< program name first
  const char* quoted;
};

inline const QuoteCase kQuoteCases[] = {
    {"plain", {"vorn.exe", "whoami"}, R"(vorn.exe whoami)"},
    {"several_plain", {"vorn.exe", "poll", "id-1", "--once"}, R"(vorn.exe poll id-1 --once)"},
    {"empty_argument", {"vorn.exe", "", "x"}, R"(vorn.exe "" x)"},
    {"space", {"vorn.exe", "a b"}, R"(vorn.exe "a b")"},
    {"tab", {"vorn.exe", "a\tb"}, "vorn.exe \"a\tb\""},
    {"line_break", {"vorn.exe", "a\nb"}, "vorn.exe \"a\nb\""},
    {"only_spaces", {"vorn.exe", "  "}, R"(vorn.exe "  ")"},
    {"embedded_quote", {"vorn.exe", R"(say "hi")"}, R"(vorn.exe "say \"hi\"")"},
    {"lone_quote", {"vorn.exe", R"(")"}, R"(vorn.exe "\"")"},
    {"backslashes_without_quote_stay", {"vorn.exe", R"(C:\dir\file)"}, R"(vorn.exe C:\dir\file)"},
    {"trailing_backslash_in_quotes_doubles", {"vorn.exe", R"(C:\x y\)"}, R"(vorn.exe "C:\x y\\")"},
    {"trailing_backslash_unquoted_stays", {"vorn.exe", R"(C:\x\)"}, R"(vorn.exe C:\x\)"},
    {"backslash_run_before_quote", {"vorn.exe", R"(a\\"b)"}, R"(vorn.exe "a\\\\\"b")"},
    {"backslash_run_inside_quotes", {"vorn.exe", R"(a\\ b)"}, R"(vorn.exe "a\\ b")"},
    {"unc_path_with_space", {"vorn.exe", R"(\\server\share x)"}, R"(vorn.exe "\\server\share x")"},
    {"non-ascii", {"vorn.exe", "gr\xC3\xBC\xC3\x9F dich"}, "vorn.exe \"gr\xC3\xBC\xC3\x9F dich\""},
    {"program_with_space",
     {R"(C:\Program Files\vorn\vorn.exe)", "list"},
     R"("C:\Program Files\vorn\vorn.exe" list)"},
    {"program_alone", {R"(C:\a\vorn.exe)"}, R"(C:\a\vorn.exe)"},
};
