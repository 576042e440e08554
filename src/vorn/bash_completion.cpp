/*
 * Builds a bash completion script from the command table. bash_completion joins a fixed head, the
 * visible command names, one case branch per visible command and a fixed tail. The branches only
 * set shell variables, which the tail then reads to choose what to offer, so the variable names
 * must agree across all the pieces.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "vorn/manual.hpp"
#include "vorn/manual_text.hpp"

namespace vorn {
namespace {

// What a command's synopsis says it takes after its name, one word each, as the completion
// offers it: "@id" for a listener id, "@command" for a command, "" for free text, or the word
// itself ("listen"). Up to "[options]", and up to a ',' that starts another name of the command.
std::vector<std::string> positional_kinds(std::string_view synopsis) {
  // "stop <id> [<command>] [options]" gives "@id" and "@command".
  std::vector<std::string> kinds;
  bool first = true;
  for (std::size_t at = 0; at < synopsis.size();) {
    const std::size_t end = std::min(synopsis.find(' ', at), synopsis.size());
    std::string_view word = synopsis.substr(at, end - at);
    at = end + 1;
    if (std::exchange(first, false)) continue;
    const bool last = word.ends_with(',');
    // The comma goes first, so that the tests below also recognise a word such as "<id>,".
    if (last) word.remove_suffix(1);
    if (word == "[options]") break;
    // The last character is dropped unseen, so an optional argument must close its bracket within
    // the same word.
    if (word.starts_with('[')) word = word.substr(1, word.size() - 2);
    if (word == "<id>") {
      kinds.emplace_back("@id");
    } else if (word == "<command>") {
      kinds.emplace_back("@command");
    } else {
      // Free text keeps an entry, though an empty one, so that later arguments stay at their own
      // index in `positionals`.
      kinds.emplace_back(word.starts_with('<') ? "" : word);
    }
    if (last) break;
  }
  return kinds;
}

std::string words(const std::vector<std::string>& list) {
  std::string joined;
  for (const auto& word : list) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// The case branch that sets up one command's completion.
std::string command_branch(const Command& command) {
  std::vector<std::string> names{std::string{command.name}};
  for (const auto other : command.other_names) {
    // An empty name would leave a pattern such as "listen|)", which bash cannot parse.
    if (!other.empty()) names.emplace_back(other);
  }
  std::vector<std::string> options;
  std::vector<std::string> valued;
  std::string values;
  for (const text::Option& option : command_options(command)) {
    options.emplace_back(option.name);
    if (!option.alias.empty()) options.emplace_back(option.alias);
    if (option.value_hint.empty()) continue;
    valued.emplace_back(option.name);
    // A hint such as "text|json" lists the values themselves.
    if (option.value_hint.find('|') == std::string_view::npos) continue;
    // For an option "--format" with the hint "text|json" the line reads: --format) choices='text
    // json' ;;
    std::string choices{option.value_hint};
    std::ranges::replace(choices, '|', ' ');
    values += "      " + std::string{option.name} + ") choices='" + choices + "' ;;\n";
  }
  std::string branch = "    ";
  for (std::size_t i = 0; i < names.size(); ++i) branch += (i ? "|" : "") + names[i];
  branch += ")\n      options='" + words(options) + "'\n      valued='" + words(valued) +
            "'\n      positionals=(";
  // The quotes keep an empty kind as an array element; unquoted it would disappear and shift those
  // after it.
  for (const auto& kind : positional_kinds(command.synopsis)) branch += "'" + kind + "' ";
  branch += ")\n";
  if (!values.empty()) branch += "      case $prev in\n" + values + "      esac\n";
  return branch + "      ;;\n";
}

// Ends inside an open single quote, which bash_completion fills with the command names and closes.
constexpr std::string_view kHead =
    R"sh(# bash completion for vorn(1), made by the messenger itself from the table its help comes from.

# The ids of the listener folders under the plugin home.
_vorn_ids() {
  local dir
  for dir in "${ZEMBRA_HOME:-$HOME/.zembra}"/vornery/*/; do
    [[ -d $dir ]] || continue
    dir=${dir%/}
    printf '%s\n' "${dir##*/}"
  done
}

_vorn() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands=')sh";

// `choices` is tested before `valued`, because an option with listed values is in both. The loop
// starts after the command name and counts in n the positionals before the cursor, stepping over
// option values: after "--rounds 3 a", with --rounds in `valued`, n is 1. The `sh` delimiter is
// needed because the script itself contains a parenthesis followed by a quote.
constexpr std::string_view kTail = R"sh(  esac
  if [[ -n $choices ]]; then
    COMPREPLY=($(compgen -W "$choices" -- "$cur"))
    return 0
  fi
  # The value of an option that takes one: nothing to offer.
  if [[ " $valued " == *" $prev "* ]]; then
    return 0
  fi
  local i word n=0 ended=
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $ended || $word != -* || $word == - ]]; then
      n=$((n + 1))
    elif [[ $word == -- ]]; then
      ended=1
    elif [[ " $valued " == *" $word "* ]]; then
      i=$((i + 1))
    fi
  done
  if [[ -z $ended && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  case ${positionals[n]} in
    @id) COMPREPLY=($(compgen -W "$(_vorn_ids)" -- "$cur")) ;;
    @command) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    '') ;;
    *) COMPREPLY=($(compgen -W "${positionals[n]}" -- "$cur")) ;;
  esac
  return 0
}
complete -F _vorn vorn
)sh";

}  // namespace

std::string bash_completion() {
  std::vector<std::string> names;
  for (const Command& command : commands()) {
    // Must skip the same commands as the loop below, or a name would be offered that has no
    // branch.
    if (command.hidden) continue;
    names.emplace_back(command.name);
    for (const auto other : command.other_names) {
      if (!other.empty()) names.emplace_back(other);
    }
  }
  // The variables start empty, so a command word that matches no branch gets no suggestions.
  std::string script = std::string{kHead} + words(names) + R"sh('
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return 0
  fi
  local options='' valued='' choices=''
  local -a positionals=()
  case ${COMP_WORDS[1]} in
)sh";
  for (const Command& command : commands()) {
    if (!command.hidden) script += command_branch(command);
  }
  return script + std::string{kTail};
}

}  // namespace vorn
