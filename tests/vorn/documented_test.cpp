// What `vorn --help` names and what the messenger's guide (docs/messenger.md) names are the same
// commands, options and environment variables: one added to either alone fails here.

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"
#include "sandbox.hpp"

#ifndef _WIN32  // the guide is read from the source tree by its POSIX path; the help is the same
namespace {

using Names = std::set<std::string>;
using Lines = std::vector<std::string>;

Lines lines_of(std::string_view text) {
  Lines lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines after the one that reads `heading`, up to the one where `ends(line)` holds.
template <typename Ends>
Lines section(const Lines& lines, std::string_view heading, Ends ends) {
  Lines found;
  bool inside = false;
  for (const std::string& line : lines) {
    if (inside && ends(line)) break;
    if (inside) found.push_back(line);
    if (line == heading) inside = true;
  }
  harness::require(inside, "a section headed \"" + std::string(heading) + "\"");
  return found;
}

// A help section ends at its first blank line.
Lines help_section(std::string_view help, std::string_view heading) {
  return section(lines_of(help), heading, [](const std::string& line) { return line.empty(); });
}

// A guide section ends at the next heading of its level or above.
Lines guide_section(std::string_view guide, std::string_view heading) {
  return section(lines_of(guide), heading, [](const std::string& line) {
    return line.starts_with("# ") || line.starts_with("## ");
  });
}

std::size_t indent_of(const std::string& line) { return line.find_first_not_of(' '); }

std::string first_word(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of(" =")));
}

// Help rows: "<indent><what>  <description>", the first column ended by two spaces; a row whose
// first column is "help, --help, -h" names each of them.
Names help_names(std::string_view help, std::string_view heading, std::size_t indent) {
  Names names;
  for (const std::string& line : help_section(help, heading)) {
    if (indent_of(line) != indent) continue;
    std::string_view column = std::string_view(line).substr(indent);
    column = column.substr(0, column.find("  "));
    for (std::size_t comma; (comma = column.find(", ")) != std::string_view::npos;) {
      names.insert(first_word(column.substr(0, comma)));
      column.remove_prefix(comma + 2);
    }
    names.insert(first_word(column));
  }
  return names;
}

// The `code` items of the first column of a guide section's table rows, each as `take` reads it.
template <typename Take>
Names guide_names(std::string_view guide, std::string_view heading, Take take) {
  Names names;
  for (const std::string& line : guide_section(guide, heading)) {
    if (!line.starts_with("| `")) continue;
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    for (std::size_t open = cell.find('`'); open != std::string::npos;
         open = cell.find('`', cell.find('`', open + 1) + 1)) {
      const std::size_t close = cell.find('`', open + 1);
      take(std::string_view(cell).substr(open + 1, close - open - 1), names);
    }
  }
  return names;
}

Names help_commands(std::string_view help) { return help_names(help, "Commands:", 2); }

Names help_options(std::string_view help) { return help_names(help, "Commands:", 4); }

Names help_variables(std::string_view help) { return help_names(help, "Environment:", 2); }

Names guide_commands(std::string_view guide) {
  return guide_names(guide, "## Commands", [](std::string_view item, Names& names) {
    if (item.starts_with("vorn ")) names.insert(first_word(item.substr(5)));
  });
}

Names guide_options(std::string_view guide) {
  return guide_names(guide, "## Commands", [](std::string_view item, Names& names) {
    if (item.starts_with("--")) names.insert(first_word(item));
  });
}

Names guide_variables(std::string_view guide) {
  return guide_names(guide, "## Environment",
                     [](std::string_view item, Names& names) { names.insert(first_word(item)); });
}

std::string listed(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "nothing" : text;
}

// Those of `names` that `others` lacks.
Names missing_from(const Names& names, const Names& others) {
  Names missing;
  for (const std::string& name : names) {
    if (!others.contains(name)) missing.insert(name);
  }
  return missing;
}

struct DocumentedCase {
  harness::RowName name;
  Names (*from_help)(std::string_view help);
  Names (*from_guide)(std::string_view guide);
};

const DocumentedCase kDocumented[] = {
    {"commands", help_commands, guide_commands},
    {"options", help_options, guide_options},
    {"environment_variables", help_variables, guide_variables},
};

std::string read_guide() {
  std::ifstream in(VORN_MESSENGER_GUIDE, std::ios::binary);
  harness::require(static_cast<bool>(in), "open " VORN_MESSENGER_GUIDE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

HARNESS_TABLE_TEST(help_and_the_messenger_guide_name_the_same, kDocumented,
                   const DocumentedCase& c) {
  const vorn_test::Run help = vorn_test::Sandbox().run({"--help"});
  harness::require_eq(help.code, 0, help.describe());
  const Names in_help = c.from_help(help.out);
  const Names in_guide = c.from_guide(read_guide());
  harness::require(!in_help.empty(), "vorn --help names some");
  const Names only_in_help = missing_from(in_help, in_guide);
  const Names only_in_guide = missing_from(in_guide, in_help);
  if (!only_in_help.empty() || !only_in_guide.empty()) {
    harness::fail("vorn --help alone names " + listed(only_in_help) +
                  "; docs/messenger.md alone names " + listed(only_in_guide));
  }
}
#endif
