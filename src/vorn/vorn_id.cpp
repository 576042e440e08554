#include "vorn/vorn_id.hpp"

namespace vorn {
namespace {

bool is_id_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_valid_vorn_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > kMaxVornIdLength || id.front() == '.') return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

}  // namespace vorn
