/*
 * Supplies plain constant data with no logic of its own, so a new row is picked up by each loop
 * over the table. A row's argument list must be one that can be quoted: it needs a program name,
 * and that name may not contain a quote.
 */
#pragma once
// Argument lists and the Windows command lines that stand for them: the quoting test checks
// the text, the Windows process test round-trips the lists through a real child.

#include <string>
#include <vector>

struct QuoteCase {
  const char* name;
  std::vector<std::string> argv;  ///< program name first
  const char* quoted;
};

inline const std::vector<QuoteCase> kQuoteCases = {
    {"plain", {"vorn.exe", "whoami"}, R"(vorn.exe whoami)"},
    {"several plain", {"vorn.exe", "poll", "id-1", "--once"}, R"(vorn.exe poll id-1 --once)"},
    {"empty argument", {"vorn.exe", "", "x"}, R"(vorn.exe "" x)"},
    {"space", {"vorn.exe", "a b"}, R"(vorn.exe "a b")"},
    {"tab", {"vorn.exe", "a\tb"}, "vorn.exe \"a\tb\""},
    {"line break", {"vorn.exe", "a\nb"}, "vorn.exe \"a\nb\""},
    {"only spaces", {"vorn.exe", "  "}, R"(vorn.exe "  ")"},
    {"embedded quote", {"vorn.exe", R"(say "hi")"}, R"(vorn.exe "say \"hi\"")"},
    {"lone quote", {"vorn.exe", R"(")"}, R"(vorn.exe "\"")"},
    {"backslashes without quote stay", {"vorn.exe", R"(C:\dir\file)"}, R"(vorn.exe C:\dir\file)"},
    {"trailing backslash in quotes doubles", {"vorn.exe", R"(C:\x y\)"}, R"(vorn.exe "C:\x y\\")"},
    {"trailing backslash unquoted stays", {"vorn.exe", R"(C:\x\)"}, R"(vorn.exe C:\x\)"},
    {"backslash run before quote", {"vorn.exe", R"(a\\"b)"}, R"(vorn.exe "a\\\\\"b")"},
    {"backslash run inside quotes", {"vorn.exe", R"(a\\ b)"}, R"(vorn.exe "a\\ b")"},
    {"unc path with space", {"vorn.exe", R"(\\server\share x)"}, R"(vorn.exe "\\server\share x")"},
    {"non-ascii", {"vorn.exe", "gr\xC3\xBC\xC3\x9F dich"}, "vorn.exe \"gr\xC3\xBC\xC3\x9F dich\""},
    {"program with space",
     {R"(C:\Program Files\vorn\vorn.exe)", "list"},
     R"("C:\Program Files\vorn\vorn.exe" list)"},
    {"program alone", {R"(C:\a\vorn.exe)"}, R"(C:\a\vorn.exe)"},
};
