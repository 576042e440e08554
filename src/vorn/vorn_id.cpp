#include "vorn/vorn_id.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vorn {
namespace {

bool is_id_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these names in any directory, whatever the case and extension.
bool is_device_name(std::string_view id) noexcept {
  const auto stem = id.substr(0, id.find('.'));
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::array<char, 4> name{};
  std::transform(stem.begin(), stem.end(), name.begin(), upper);
  const std::string_view base(name.data(), 3);
  if (stem.size() == 3) return base == "CON" || base == "PRN" || base == "AUX" || base == "NUL";
  return (base == "COM" || base == "LPT") && name[3] >= '1' && name[3] <= '9';
}

}  // namespace

bool is_valid_vorn_id(std::string_view id) noexcept {
  // Windows drops a trailing '.', so "alice." would be alice's directory there.
  if (id.empty() || id.size() > kMaxVornIdLength || id.front() == '.' || id.back() == '.') {
    return false;
  }
  if (!std::all_of(id.begin(), id.end(), is_id_char)) return false;
  return !is_device_name(id);
}

}  // namespace vorn
