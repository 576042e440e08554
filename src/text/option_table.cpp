/*
 * Matches arguments against a table of options, and renders the same table as help text or a
 * synopsis. parse_arguments looks names up with find_option and hands values to the option's
 * setter. The first argument it cannot place throws OptionError, with its text from describe;
 * setters that ran before keep their effect. format_option_help turns the options into rows, which
 * format_help_rows lays out with wrapped. An empty value_hint marks a flag for parser and help
 * alike.
 */
#include "text/option_table.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace text {
namespace {

std::string describe(OptionError::Kind kind, std::string_view argument, std::string_view option,
                     std::string_view suggestion) {
  switch (kind) {
    case OptionError::Kind::unknown:
      return "unknown option '" + std::string(argument) + "'" +
             (suggestion.empty() ? "" : "; did you mean " + std::string(suggestion) + "?");
    case OptionError::Kind::needs_value:
      return "option " + std::string(option) + " needs a value";
    case OptionError::Kind::takes_no_value:
      return "option " + std::string(option) + " takes no value";
  }
  // The switch covers every enumerator, so only a value cast from outside them gets here.
  return {};
}

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance from the first i characters of `a` to the first j of `b`, so row and
  // column 0 are pure insertions and deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      // A swap of neighbours counts once: "--jsno" to "--json" is 1, where the other edits alone
      // need 2. The tests on i and j keep the indices below from wrapping.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The long name closest to a mistyped long option, when it is close enough to be the one
// meant: short options are too short to guess at.
std::string nearest_name(std::string_view given, std::span<const Option> options) {
  // A bare "--" gets here under DoubleDash::is_argument, or as the name in "--=x".
  if (!given.starts_with("--") || given.size() == 2) return {};
  // Two edits, or a quarter of the length once that is more: 12 characters allow 3.
  const std::size_t allowed = std::max<std::size_t>(2, given.size() / 4);
  std::string_view best;
  // Starting one above the limit lets the strict comparison accept exactly `allowed` edits; on a
  // tie the earlier name in the table stays.
  std::size_t best_distance = allowed + 1;
  for (const Option& option : options) {
    for (const std::string_view name : {option.name, option.alias}) {
      if (!name.starts_with("--")) continue;
      if (const std::size_t distance = edit_distance(given, name); distance < best_distance) {
        best = name;
        best_distance = distance;
      }
    }
  }
  return std::string(best);
}

// The first match in table order wins. An empty alias matches nothing, since parse_arguments
// passes only names that start with '-'. The result points into `options`.
const Option* find_option(std::string_view name, std::span<const Option> options) {
  const auto found = std::ranges::find_if(
      options, [&](const Option& option) { return name == option.name || name == option.alias; });
  return found != options.end() ? &*found : nullptr;
}

// `text` broken into lines of at most `width` characters at spaces (a longer word stands on a
// line of its own); '\n' breaks a line where it stands.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With <= an empty text still gives one empty line. format_help_rows needs it to print the left
  // entry of a row without text.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line;
    for (std::size_t at = start; at < end;) {
      const std::size_t space = std::min(text.find(' ', at), end);
      const std::string_view word = text.substr(at, space - at);
      // The 1 is the joining space: at width 10, "wrap" and "these" (4 + 1 + 5) still share a
      // line.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(std::exchange(line, {}));
      }
      // Two spaces in a row yield an empty word, so they survive inside a line but vanish at its
      // start.
      line += line.empty() ? "" : " ";
      line += word;
      at = space + 1;
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string left_column(const Option& option) {
  std::string left;
  if (!option.alias.empty()) left = std::string(option.alias) + ", ";
  left += option.name;
  if (!option.value_hint.empty()) left += " " + std::string(option.value_hint);
  return left;
}

}  // namespace

// The base is initialised before the members, so describe reads the strings before they are moved
// from.
OptionError::OptionError(Kind kind, std::string argument, std::string option,
                         std::string suggestion)
    : std::runtime_error(describe(kind, argument, option, suggestion)),
      kind_(kind),
      argument_(std::move(argument)),
      option_(std::move(option)),
      suggestion_(std::move(suggestion)) {}

void parse_arguments(std::span<const std::string> args, std::span<const Option> options,
                     const std::function<void(std::string_view)>& positional,
                     DoubleDash double_dash) {
  bool only_positionals = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An empty argument is positional too.
    if (only_positionals || !arg.starts_with("-") || arg == "-") {
      positional(arg);
      continue;
    }
    if (arg == "--" && double_dash == DoubleDash::ends_options) {
      only_positionals = true;
      continue;
    }
    // Only long options carry "=VALUE"; "-h=x" is a name nobody has.
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    // Without '=' the count is npos and the name is the whole argument. In "--rounds=3" `equals`
    // is 8, so the name is "--rounds" and the value starts at 9.
    const std::string_view name = arg.substr(0, equals);
    const Option* option = find_option(name, options);
    if (option == nullptr) {
      throw OptionError(OptionError::Kind::unknown, std::string(arg), std::string(name),
                        nearest_name(name, options));
    }
    const bool inline_value = equals != std::string_view::npos;
    if (option->value_hint.empty()) {
      // The '=' alone decides, so "--flag=" is refused as well.
      if (inline_value) {
        throw OptionError(OptionError::Kind::takes_no_value, std::string(arg), std::string(name),
                          {});
      }
      option->set({});
    } else if (inline_value) {
      // "--name=" passes an empty value and leaves the next argument alone.
      option->set(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // Stepping i here keeps the loop from reading the value again as an argument; a "--" taken
      // this way does not end the options.
      option->set(args[++i]);
    } else {
      throw OptionError(OptionError::Kind::needs_value, std::string(arg), std::string(name), {});
    }
  }
}

std::vector<Option> described_only(std::span<const Option> options) {
  std::vector<Option> described(options.begin(), options.end());
  // A setter that does nothing can still be called, where an empty std::function would throw. The
  // string views are copied as views, so the text they refer to must outlive the result.
  for (Option& option : described) option.set = [](std::string_view) {};
  return described;
}

std::string format_help_rows(std::span<const HelpRow> rows, const HelpLayout& layout) {
  std::string text;
  const std::string margin(layout.column, ' ');
  for (const HelpRow& row : rows) {
    std::string line = std::string(layout.indent, ' ') + row.left;
    // A row without a name is a paragraph: its text starts on the first line.
    const bool fits = row.left.empty() || line.size() + 2 <= layout.column;
    // With indent 2 and column 24, a left entry of up to 20 characters shares its line with the
    // text, at least two spaces apart.
    if (!fits) text += line + "\n";
    bool first = true;
    // The width must not be less than the column: the unsigned difference would wrap round and
    // lines would no longer be broken.
    for (const std::string& part : wrapped(row.text, layout.width - layout.column)) {
      if (first && fits) {
        line.resize(layout.column, ' ');
        text += line + part + "\n";
      } else {
        text += margin + part + "\n";
      }
      first = false;
    }
  }
  return text;
}

std::string format_option_help(std::span<const Option> options, const HelpLayout& layout) {
  std::string text;
  std::vector<HelpRow> rows;
  std::string_view section;
  for (const Option& option : options) {
    // The rows gathered so far belong to the section before, so they go out ahead of the new
    // heading. Options of one section must stand together in the table, or its heading is
    // repeated. Leading options without a section get no heading.
    if (option.section != section) {
      text += format_help_rows(rows, layout);
      rows.clear();
      text += (text.empty() ? "" : "\n") + std::string(option.section) + ":\n";
      section = option.section;
    }
    rows.push_back({left_column(option), option.help});
  }
  // No heading follows the last section, so its rows are still waiting here.
  return text + format_help_rows(rows, layout);
}

std::string option_synopsis(std::span<const Option> options) {
  std::string text;
  for (const Option& option : options) {
    text += (text.empty() ? "[" : " [") + std::string(option.name);
    if (!option.value_hint.empty()) text += " " + std::string(option.value_hint);
    text += "]";
  }
  return text;
}

}  // namespace text
