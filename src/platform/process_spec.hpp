#pragma once
// What the POSIX and Windows runners share: checking a ProcessSpec, naming the steps of running
// it in errors, and building the child's environment, the inherited one with the ProcessSpec's
// variables on top (Windows builds it in wchar_t).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace platform::detail {

/// Why `spec` cannot be passed to a child as it is, or nullptr when it can: a NUL in the
/// program or an argument (it would cut the text short), or an environment setting with an
/// empty name, a '=' in its name (it would set some other variable) or a NUL.
const char* spec_error(const ProcessSpec& spec) noexcept;

/// The context of errors in starting `spec`: "spawn {program}".
std::string spawn_context(const ProcessSpec& spec);

/// The context of errors in waiting for `spec`: "wait for {program}".
std::string wait_context(const ProcessSpec& spec);

/// The context of errors in reading one of the standard streams of `spec`, "output" or
/// "error": "read standard {stream} of {program}".
std::string read_context(const ProcessSpec& spec, std::string_view stream);

/// The name part of an environment entry "NAME=value". A leading '=' belongs to the name
/// (Windows keeps per-drive directories as "=C:=C:\dir").
template <typename Char>
std::basic_string_view<Char> entry_name(std::basic_string_view<Char> entry) {
  const auto equals = entry.find(Char('='), 1);
  return equals == entry.npos ? entry : entry.substr(0, equals);
}

/// The entries of `inherited` ("NAME=value", in order) whose names `overlay` does not set,
/// followed by one "NAME=value" per name that `overlay` sets, in order of first mention and
/// with the last value given. `same_name` compares two names (exactly on POSIX, without case
/// on Windows). The settings have passed spec_error.
template <typename Char, typename SameName>
std::vector<std::basic_string<Char>> overlay_environment(
    const std::vector<std::basic_string_view<Char>>& inherited,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& overlay,
    SameName same_name) {
  using View = std::basic_string_view<Char>;
  std::vector<std::pair<View, View>> settings;
  for (const auto& [name, value] : overlay) {
    auto setting = settings.begin();
    while (setting != settings.end() && !same_name(setting->first, View(name))) ++setting;
    if (setting == settings.end()) {
      settings.emplace_back(name, value);
    } else {
      setting->second = value;
    }
  }

  std::vector<std::basic_string<Char>> entries;
  entries.reserve(inherited.size() + settings.size());
  for (View entry : inherited) {
    const View name = entry_name(entry);
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || same_name(setting.first, name);
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : settings) {
    std::basic_string<Char> entry(name);
    entry += Char('=');
    entry += value;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace platform::detail
