/*
 * Builds the manual page as roff source from the same command, option and entry tables that
 * manual_page walks section by section. Plain text goes through roff() exactly once, while font
 * changes and requests are added around it unescaped. Hidden commands appear neither in the
 * synopsis nor in the command list.
 */
#include <string>

#include "vorn/layout.hpp"
#include "vorn/manual.hpp"
#include "vorn/manual_text.hpp"

namespace vorn {
namespace {

// `text` as roff prints it: a backslash is the escape character, '-' is a hyphen unless
// escaped (option names must stay minus signs to be searched for and copied), and a line that
// starts with '.' or '\'' would be a request. A '\n' in a help text breaks the line.
std::string roff(std::string_view text) {
  // For example, ".a-b" becomes "\&.a\-b": the "\&" prints nothing but keeps the dot from opening
  // a request.
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = false;
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\n':
        // The request needs a line to itself, hence both newlines. What follows starts a line
        // again, so a leading dot there is guarded too.
        out += "\n.br\n";
        line_start = true;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string option_term(const text::Option& option) {
  // An option with alias -h and name --help gives "\fB\-h\fR, \fB\-\-help\fR".
  std::string term = option.alias.empty() ? "" : "\\fB" + roff(option.alias) + "\\fR, ";
  term += "\\fB" + roff(option.name) + "\\fR";
  if (!option.value_hint.empty()) term += " \\fI" + roff(option.value_hint) + "\\fR";
  return term;
}

// The term is inserted as it is, so callers escape it and add its fonts; text is escaped here and
// must arrive plain.
std::string tagged(std::string_view term, std::string_view text) {
  return ".TP\n" + std::string{term} + "\n" + roff(text) + "\n";
}

std::string commands_section() {
  std::string section = ".SH COMMANDS\n";
  for (const Command& command : commands()) {
    if (command.hidden) continue;
    section += tagged("\\fBvorn " + roff(command.synopsis) + "\\fR", command.help);
    // Indents the options beneath their command; the .RE after the loop must match it, or later
    // sections would stay indented.
    section += ".RS\n";
    for (const text::Option& option : command_options(command)) {
      section += tagged(option_term(option), option.help);
    }
    section += ".RE\n";
  }
  return section;
}

std::string entries_section(std::string_view heading, std::string_view prefix,
                            std::span<const ManualEntry> entries) {
  std::string section = ".SH " + std::string{heading} + "\n";
  for (const ManualEntry& entry : entries) {
    // A name starting with a dot gets its "\&" after the prefix, where it still prints nothing.
    section += tagged("\\fB" + roff(prefix) + roff(entry.name) + "\\fR", entry.text);
  }
  return section;
}

}  // namespace

std::string manual_page() {
  std::string page = ".TH VORN 1 \"\" \"vorn " + std::string{kVersion} +
                     "\" \"User Commands\"\n.SH NAME\nvorn \\- " + roff(kBanner) +
                     ": messages between listeners through inboxes on disk\n.SH SYNOPSIS\n";
  for (const Command& command : commands()) {
    if (!command.hidden) page += ".br\n\\fBvorn\\fR " + roff(command.synopsis) + "\n";
  }
  page += ".SH DESCRIPTION\n";
  for (const std::string_view paragraph : manual_paragraphs()) {
    page += ".PP\n" + roff(paragraph) + "\n";
  }
  page += commands_section();
  page += entries_section("EXAMPLES", "", examples());
  page += entries_section("ENVIRONMENT", "", environment_variables());
  page += entries_section("FILES", "$ZEMBRA_HOME/vornery/<id>/", listener_files());
  page += ".SH \"EXIT STATUS\"\n" + roff(kExitCodes) + "\n";
  return page;
}

}  // namespace vorn
