/*
 * Scans a ProcessSpec's program, arguments and environment in that order, stopping at the first
 * fault, and builds the prefixes of its error messages. Nothing here keeps state, and the reasons
 * are string literals, so a caller never frees them.
 */
#include "process_spec.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace platform::detail {

namespace {

// A template because a native path holds wchar_t on Windows, while arguments and variables are
// char.
template <typename Char>
bool has_nul(std::basic_string_view<Char> text) {
  return text.find(Char{}) != text.npos;
}

}  // namespace

const char* spec_error(const ProcessSpec& spec) noexcept {
  if (has_nul<std::filesystem::path::value_type>(spec.program.native())) {
    return "NUL in program path";
  }
  if (std::any_of(spec.args.begin(), spec.args.end(),
                  [](const std::string& arg) { return has_nul<char>(arg); })) {
    return "NUL in argument";
  }
  for (const auto& [name, value] : spec.env) {
    if (name.empty()) return "empty environment variable name";
    // Only the name is checked: "A" set to "b=c" passes, since "A=b=c" still splits at its first
    // '='.
    if (name.find('=') != name.npos) return "'=' in environment variable name";
    if (has_nul<char>(name) || has_nul<char>(value)) return "NUL in environment variable";
  }
  return nullptr;
}

std::string spawn_context(const ProcessSpec& spec) { return "spawn " + path_to_utf8(spec.program); }

std::string wait_context(const ProcessSpec& spec) {
  return "wait for " + path_to_utf8(spec.program);
}

std::string read_context(const ProcessSpec& spec, std::string_view stream) {
  return "read standard " + std::string(stream) + " of " + path_to_utf8(spec.program);
}

}  // namespace platform::detail
