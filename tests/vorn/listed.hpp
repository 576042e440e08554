#pragma once
// Lists of names in failure reports.

#include <string>
#include <vector>

namespace vorn_test {

/// The names joined by ", ", so that two lists compare as texts and show in a report.
inline std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace vorn_test
