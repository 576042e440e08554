#include "vorn/inbox.hpp"

#include <algorithm>
#include <system_error>

#include "platform/file.hpp"
#include "platform/text.hpp"

namespace vorn {

bool is_message_name(std::string_view name) noexcept {
  const auto frames_cleanly = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte != 0x7F;
  };
  return name.size() > kMessageSuffix.size() && name.front() != '.' &&
         name.ends_with(kMessageSuffix) && std::all_of(name.begin(), name.end(), frames_cleanly);
}

bool is_temporary_name(std::string_view name) noexcept {
  return name.starts_with(kTemporaryPrefix);
}

std::vector<std::string> message_names(const std::filesystem::path& inbox) {
  std::vector<std::string> names;
  std::error_code missing;
  std::filesystem::directory_iterator entries(inbox, missing);
  if (missing) {
    if (missing == std::errc::no_such_file_or_directory) return names;
    throw std::filesystem::filesystem_error("read inbox", inbox, missing);
  }
  for (const auto& entry : entries) {
    auto name = platform::path_to_utf8(entry.path().filename());
    if (is_message_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

DeliveredSet::DeliveredSet(std::filesystem::path dir) : dir_(std::move(dir)) {}

bool DeliveredSet::contains(const std::string& name) const {
  std::error_code ignored;
  return std::filesystem::exists(marker(name), ignored);
}

std::filesystem::path DeliveredSet::marker(const std::string& name) const {
  return dir_ / platform::path_from_utf8(name);
}

void DeliveredSet::mark(const std::string& name) {
  std::filesystem::create_directories(dir_);
  platform::replace_file(marker(name), "");
}

std::vector<std::string> DeliveredSet::undelivered(const std::filesystem::path& inbox) const {
  auto names = message_names(inbox);
  std::erase_if(names, [this](const std::string& name) { return contains(name); });
  return names;
}

}  // namespace vorn
