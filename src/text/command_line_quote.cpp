/*
 * Joins an argument vector into one Windows command line, with different quoting rules for the
 * program name and for the arguments after it. The name is checked before anything is built; each
 * later argument follows a single space, copied as it is or quoted.
 */
#include "text/command_line_quote.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace text {
namespace {

// How an argument is split back:
// https://learn.microsoft.com/cpp/c-language/parsing-c-command-line-arguments
void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == arg.npos) {
    line += arg;
    return;
  }
  line += '"';
  // Backslashes are held back until the next character decides how many to write. One before a
  // quote becomes 2 * 1 + 1 = 3, then the quote; one before a letter stays one.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  line.append(2 * backslashes, '\\');  // so the closing quote stays a quote
  line += '"';
}

}  // namespace

std::string quote_command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("command line without a program name");
  const std::string_view program = argv.front();
  if (program.find('"') != program.npos) {
    throw std::invalid_argument("quote in program name");
  }
  std::string line;
  const bool quoted = program.empty() || program.find_first_of(" \t") != program.npos;
  if (quoted) line += '"';
  line += program;
  if (quoted) line += '"';
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    append_argument(line, argv[i]);
  }
  return line;
}

}  // namespace text
