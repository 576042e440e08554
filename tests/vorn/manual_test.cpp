// What the messenger tells about itself, held together: its help, its manual page, its bash
// completion and its guide (docs/messenger.md) name the same commands, options, variables and
// files.

#include "vorn/manual.hpp"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "platform/file.hpp"
#include "vorn/commands.hpp"
#include "vorn/manual_text.hpp"

using harness::require_contains;
using harness::require_lacks;

namespace {

// A name as the manual page spells it: every '-' a minus sign.
std::string in_roff(std::string_view name) {
  // For example "--once" becomes "\-\-once"; every other character is copied as it stands.
  std::string escaped;
  for (const char c : name) escaped += c == '-' ? std::string{"\\-"} : std::string(1, c);
  return escaped;
}

// The options that the completion script offers after `command`, each between spaces.
std::string completed_options(const std::string& script, const std::string& command) {
  // The line break and the four spaces tie the match to the start of an indented line, so the same
  // word in the middle of a line is passed over.
  const auto branch = script.find("\n    " + command);
  harness::require(branch != std::string::npos, "no completion branch for " + command);
  const std::string_view start = "options='";
  // Takes the first options list at or after the branch, up to its closing quote. The spaces put
  // around it let a caller look for " --once " and match a whole option even at either end of the
  // list: '--once --setup' comes back as " --once --setup ".
  const auto options = script.find(start, branch) + start.size();
  return " " + script.substr(options, script.find('\'', options) - options) + " ";
}

#ifndef _WIN32  // the guide is read from the source tree by its POSIX path; the table is the same
using Names = std::set<std::string>;

// Without a space find gives npos and substr takes the whole text, so "--once" stays as it is and
// "--limit <n>" gives "--limit".
std::string first_word(std::string_view text) {
  return std::string(text.substr(0, text.find(' ')));
}

// The lines of the guide's section `heading`, up to the next heading of its level or above.
std::vector<std::string> guide_section(std::string_view heading) {
  const auto guide = platform::read_file(VORN_MESSENGER_GUIDE);
  // A guide that cannot be read fails here with its path, rather than counting as a guide without
  // names.
  harness::require(guide.status == platform::ReadStatus::found, VORN_MESSENGER_GUIDE);
  std::istringstream in{guide.bytes};
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The order of the three checks matters. The heading itself starts with "## ", so it may end
    // the section only once inside is set, and setting that last keeps the heading out of the
    // lines. A "### " heading does not start with "## " and stays part of the section.
    if (inside && (line.starts_with("# ") || line.starts_with("## "))) break;
    if (inside) lines.push_back(line);
    if (line == heading) inside = true;
  }
  // A renamed heading fails by name here; otherwise it would look like a section that lists
  // nothing.
  harness::require(inside, "docs/messenger.md has a section " + std::string(heading));
  return lines;
}

// The `code` items in the first column of the rows of the tables in the guide's `heading`. A
// "|" in a cell is written "\|", which ends no cell.
std::vector<std::string> first_column_items(std::string_view heading) {
  std::vector<std::string> items;
  for (const std::string& line : guide_section(heading)) {
    // Rows whose first cell does not open with a code item, such as a table's header and its rule,
    // hold no names.
    if (!line.starts_with("| `")) continue;
    // The search starts behind the row's opening bar and goes on past each bar that has a
    // backslash before it. In "| `a\|b` | text" the cell therefore ends at the bar after the
    // second backtick.
    auto end = line.find('|', 1);
    while (end != std::string::npos && line[end - 1] == '\\') end = line.find('|', end + 1);
    const std::string cell = line.substr(1, end - 1);
    // A cell may hold several items. In " `-a`, `-b` " the first opens at 1 and closes at 4, which
    // gives the two characters "-a"; the search then goes on from 5 and finds the next one at 7.
    for (auto open = cell.find('`'); open != std::string::npos;) {
      const auto close = cell.find('`', open + 1);
      harness::require(close != std::string::npos, "a closed `code` item in: " + line);
      items.push_back(cell.substr(open + 1, close - open - 1));
      open = cell.find('`', close + 1);
    }
  }
  return items;
}

// A command's other names count like its main one, so the guide has to list them too. Hidden
// commands are left out, which makes a guide that names one fail.
Names table_commands() {
  Names names;
  for (const vorn::Command& command : vorn::commands()) {
    if (command.hidden) continue;
    names.insert(std::string{command.name});
    for (const std::string_view other : command.other_names) {
      // An empty entry stands for no name; let through, it would be reported as a name that the
      // guide lacks.
      if (!other.empty()) names.insert(std::string{other});
    }
  }
  return names;
}

Names guide_commands() {
  Names names;
  for (const std::string& item : first_column_items("## Commands")) {
    // Skips the five characters of "vorn ", so "vorn send <id> <text>" gives "send". Items without
    // that prefix, such as options in the same tables, are left to guide_options().
    if (item.starts_with("vorn ")) names.insert(first_word(item.substr(5)));
  }
  return names;
}

// The commands' own options; the --help that each takes is told once, beside the commands.
Names table_options() {
  Names names;
  for (const vorn::Command& command : vorn::commands()) {
    if (command.hidden) continue;
    // The set folds an option that several commands share into one name. Aliases are not
    // collected.
    for (const text::Option& option : command.options()) names.insert(std::string{option.name});
  }
  return names;
}

Names guide_options() {
  Names names;
  for (const std::string& item : first_column_items("## Commands")) {
    // Only items with two dashes count, so a short form such as `-h` in the guide is not compared
    // with the table.
    if (item.starts_with("--")) names.insert(first_word(item));
  }
  return names;
}

Names table_variables() {
  Names names;
  for (const auto& variable : vorn::environment_variables())
    names.insert(std::string{variable.name});
  return names;
}

Names guide_variables() {
  // Items are taken whole here, not cut to their first word, so a variable's code item must hold
  // its name and nothing else.
  const auto items = first_column_items("## Environment");
  return {items.begin(), items.end()};
}

Names table_files() {
  Names names;
  for (const auto& file : vorn::listener_files()) names.insert(std::string{file.name});
  return names;
}

// The guide draws a listener's folder as a tree: its files stand four spaces in, a column each.
Names guide_files() {
  Names names;
  for (const std::string& line : guide_section("## Files")) {
    // A fifth space marks a deeper line, which names no file of its own. From "    ready  text"
    // the name is "ready".
    if (line.starts_with("    ") && line[4] != ' ') names.insert(first_word(line.substr(4)));
  }
  return names;
}

// Joins the names with commas for the failure message, where "nothing" keeps the sentence readable
// when only one side has extra names.
std::string listed(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "nothing" : text;
}

// The difference goes one way only: names that others has and names lacks do not show. The test
// calls it both ways round.
Names missing_from(const Names& names, const Names& others) {
  Names missing;
  for (const std::string& name : names) {
    if (!others.contains(name)) missing.insert(name);
  }
  return missing;
}

// The row holds functions rather than sets, so the guide is read while its test runs and a failure
// to read it is reported by that test.
struct GuideCase {
  harness::RowName name;
  Names (*from_table)();
  Names (*from_guide)();
};

const GuideCase kGuideCases[] = {
    {"commands", table_commands, guide_commands},
    {"options", table_options, guide_options},
    {"environment_variables", table_variables, guide_variables},
    {"listener_files", table_files, guide_files},
};
#endif

}  // namespace

#ifndef _WIN32
// The table the help, the manual page and the completion come from, against the guide's tables:
// a name that either alone gives fails, whichever way it is missing.
HARNESS_TABLE_TEST(the_guide_names_what_the_help_names_and_no_more, kGuideCases,
                   const GuideCase& c) {
  const Names in_help = c.from_table();
  const Names in_guide = c.from_guide();
  // Two empty sets would agree with each other, so the comparison means something only when the
  // table gives names.
  HARNESS_REQUIRE(!in_help.empty());
  const Names only_in_help = missing_from(in_help, in_guide);
  const Names only_in_guide = missing_from(in_guide, in_help);
  if (!only_in_help.empty() || !only_in_guide.empty()) {
    harness::fail("only vorn's help names " + listed(only_in_help) +
                  "; only docs/messenger.md names " + listed(only_in_guide));
  }
}
#endif

HARNESS_TEST(help_manual_page_and_completion_name_every_command_option_variable_and_file) {
  const std::string help = vorn::help_text();
  const std::string page = vorn::manual_page();
  const std::string completion = vorn::bash_completion();
  HARNESS_REQUIRE(help.starts_with(std::string{vorn::kBanner} + "\n"));
  for (const vorn::Command& command : vorn::commands()) {
    const std::string name{command.name};
    // A hidden command must be absent from all three texts, and the checks for shown commands
    // below do not apply to it.
    if (command.hidden) {
      require_lacks(help, std::string{command.synopsis}, name);
      require_lacks(page, in_roff(command.synopsis), name);
      require_lacks(completion, " " + name, name);
      continue;
    }
    require_contains(help, std::string{command.synopsis}, name);
    require_contains(page, in_roff(command.synopsis), name);
    const std::string own_help = vorn::command_help(command);
    require_contains(own_help, "Usage: vorn " + std::string{command.synopsis} + "\n", name);
    const std::string completed = completed_options(completion, name);
    for (const text::Option& option : vorn::command_options(command)) {
      const std::string context = name + " " + std::string{option.name};
      require_contains(help, std::string{option.name}, context);
      require_contains(own_help, std::string{option.name}, context);
      // Comparing only the first 30 characters leaves the rest of the option's text free to be
      // wrapped onto further lines.
      require_contains(own_help, std::string{option.help.substr(0, 30)}, context);
      require_contains(page, in_roff(option.name), context);
      // The spaces on both sides ask for the whole word, so a longer option that begins with the
      // same letters does not count.
      require_contains(completed, " " + std::string{option.name} + " ", context);
      // An empty alias would turn into a search for two spaces in a row.
      if (!option.alias.empty()) {
        require_contains(completed, " " + std::string{option.alias} + " ", context);
      }
    }
  }
  for (const auto& variable : vorn::environment_variables()) {
    // The line break, the indent and the space after the name ask for an entry of its own in the
    // list; a mention in running text is not enough.
    require_contains(help, "\n  " + std::string{variable.name} + " ", "variable");
    // In the manual page the name must stand alone in bold on the line after .TP, which is the tag
    // of a tagged paragraph.
    require_contains(page, ".TP\n\\fB" + in_roff(variable.name) + "\\fR\n", "variable");
  }
  for (const auto& example : vorn::examples()) {
    require_contains(help, "\n  " + std::string{example.name}, "example");
    require_contains(page, ".TP\n\\fB" + in_roff(example.name) + "\\fR\n", "example");
  }
  for (const auto& file : vorn::listener_files()) {
    require_contains(help, "\n  " + std::string{file.name} + " ", "file");
    require_contains(page, in_roff(file.name) + "\\fR\n", "file");
  }
  require_contains(help, std::string{vorn::kExitCodes}, "exit codes");
  require_contains(page, in_roff(vorn::kExitCodes), "exit codes");
}

// These names are written out by hand, not taken from the tables. A name dropped from a table
// would vanish from the help and from the checks above alike, and only this list would notice.
HARNESS_TEST(the_help_names_the_variables_and_files_the_messenger_uses) {
  const std::string help = vorn::help_text();
  for (const char* name :
       {"HOME", "USERPROFILE", "ZEMBRA_HOME", "VORN_ID", "VORN_MAX_MESSAGE_BYTES",
        "VORN_RETENTION_HOURS", "ZEMBRA_TRAMPOLINE_GUARD", "VORN_HANDOFF_CHILD",
        "VORN_UNDER_WRAPPER", "info.json", "ready", "lock", "undelivered", "inbox/", "delivered/",
        "archive/"}) {
    require_contains(help, "\n  " + std::string{name} + " ", name);
  }
}

#ifdef VORN_MANUAL_PAGE
// Compares the files the build made, byte for byte, with what the functions return in this
// process. It is compiled only where the build defines the path of the manual page.
HARNESS_TEST(the_build_writes_the_manual_page_and_completion_the_messenger_prints) {
  const struct {
    const char* path;
    std::string want;
  } files[] = {{VORN_MANUAL_PAGE, vorn::manual_page()},
               {VORN_BASH_COMPLETION, vorn::bash_completion()}};
  for (const auto& file : files) {
    const auto built = platform::read_file(file.path);
    harness::require(built.status == platform::ReadStatus::found, file.path);
    harness::require_eq(built.bytes, file.want, file.path);
  }
}
#endif
