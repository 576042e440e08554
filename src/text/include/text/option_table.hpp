#pragma once
// A program's command-line options, declared once in a table from which both the parsing and
// the help text come. Portable: no system calls.

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace text {

/// One option: its names, the value it takes, what the help says about it and what it sets.
struct Option {
  std::string_view name;        ///< "--name"
  std::string_view alias;       ///< a second name such as "-h"; empty when there is none
  std::string_view value_hint;  ///< how the help names the value ("N"); empty: a flag
  std::string_view help;        ///< one paragraph, wrapped in the help; '\n' forces a break
  std::function<void(std::string_view value)> set;  ///< gets the value; "" for a flag
  std::string_view section = {};  ///< heading the help puts above it when it changes
};

/// An argument that no option of the table takes as given.
class OptionError : public std::runtime_error {
 public:
  enum class Kind {
    unknown,         ///< no option has this name
    needs_value,     ///< the option is last and has no "=VALUE"
    takes_no_value,  ///< a flag given as "--flag=VALUE"
  };
  /// `argument` as given; `option` its name without "=VALUE"; `suggestion` the nearest known
  /// name of an unknown option, or empty.
  OptionError(Kind kind, std::string argument, std::string option, std::string suggestion);

  Kind kind() const noexcept { return kind_; }
  const std::string& argument() const noexcept { return argument_; }
  const std::string& option() const noexcept { return option_; }
  const std::string& suggestion() const noexcept { return suggestion_; }

 private:
  Kind kind_;
  std::string argument_;
  std::string option_;
  std::string suggestion_;
};

/// How "--" reads: as the end of the options (every later argument is positional), or as an
/// argument like any other.
enum class DoubleDash { ends_options, is_argument };

/// Reads `args` left to right. An argument that starts with '-' (but is not "-") names an
/// option of `options`; one that takes a value reads it from "--name=VALUE" or else from the
/// next argument, whatever that holds. Each match calls the option's `set`, in the order given,
/// so a later repeat overrides an earlier one unless `set` collects. Every other argument goes
/// to `positional`. Throws OptionError (what(): "unknown option '--x'" with "; did you mean
/// --y?" when a name is close, "option --x needs a value", "option --x takes no value"), and
/// passes on whatever `set` or `positional` throws.
void parse_arguments(std::span<const std::string> args, std::span<const Option> options,
                     const std::function<void(std::string_view)>& positional,
                     DoubleDash double_dash = DoubleDash::ends_options);

/// `options` for describing and scanning only: every `set` does nothing, so the copy outlives
/// whatever the originals' setters write to.
std::vector<Option> described_only(std::span<const Option> options);

/// Where the two columns of a help listing stand.
struct HelpLayout {
  std::size_t indent = 2;   ///< spaces before the left column
  std::size_t column = 24;  ///< where the text column starts
  std::size_t width = 90;   ///< lines are wrapped to at most this, words allowing
};

/// One line of a two-column listing: a name on the left, its description on the right.
struct HelpRow {
  std::string left;
  std::string_view text;
};

/// The rows, each left entry at the indent and its text wrapped in the text column; a left
/// entry too wide for its column stands on a line of its own, and a row without one is a
/// paragraph whose text starts on the first line.
std::string format_help_rows(std::span<const HelpRow> rows, const HelpLayout& layout);

/// The options as help rows ("-h, --help", "--shard INDEX/COUNT"), with a "Section:" heading
/// (after a blank line, unless it comes first) wherever the section changes.
std::string format_option_help(std::span<const Option> options, const HelpLayout& layout);

/// The options as one synopsis line: "[--json] [--rounds N]".
std::string option_synopsis(std::span<const Option> options);

}  // namespace text
