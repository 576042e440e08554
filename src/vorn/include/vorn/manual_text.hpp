#pragma once
// The texts that the help, the manual page and the completion share beyond the tables.

#include <span>
#include <string_view>
#include <vector>

#include "text/option_table.hpp"
#include "vorn/commands.hpp"

namespace vorn {

/// The help's first line, on which the host and its tests recognise the messenger.
inline constexpr std::string_view kBanner = "Carrier vorn messaging";

inline constexpr std::string_view kExitCodes =
    "Exit codes: 0 ok, 1 error, 2 handoff deferred to the wrapper, 64 usage error.";

/// The paragraphs after the commands: ids, what poll prints, message names, the handoff.
std::span<const std::string_view> manual_paragraphs();

/// Every option of `command`, "-h, --help" first (setters that do nothing).
std::vector<text::Option> command_options(const Command& command);

}  // namespace vorn
