#pragma once
// This process's environment variables.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The value of the environment variable `name` as UTF-8 (Windows reads the UTF-16 environment,
/// so values outside the ANSI code page survive; POSIX passes the bytes through). Nothing when
/// it is unset, or when `name` is empty or holds '=' or NUL and so can name no variable. An
/// empty value is an empty string. Names match without regard to case on Windows.
std::optional<std::string> environment_variable(std::string_view name);

/// Removes the variable `name` from this process's environment, and so from the processes it
/// starts from now on; does nothing when it is unset or cannot name a variable. Call it before
/// other threads start.
void unset_environment_variable(std::string_view name);

}  // namespace platform
