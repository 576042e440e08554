#include "vorn/inbox.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/text.hpp"

namespace vorn {

bool is_message_name(std::string_view name) noexcept {
  return name.size() > kMessageSuffix.size() && name.front() != '.' &&
         name.ends_with(kMessageSuffix);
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

DeliveredSet::DeliveredSet(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::error_code missing;
  std::filesystem::directory_iterator entries(dir_, missing);
  if (missing) {
    if (missing == std::errc::no_such_file_or_directory) return;
    throw std::filesystem::filesystem_error("read delivery record", dir_, missing);
  }
  for (const auto& entry : entries) {
    names_.insert(platform::path_to_utf8(entry.path().filename()));
  }
}

void DeliveredSet::mark(const std::string& name) {
  std::filesystem::create_directories(dir_);
  const auto marker = dir_ / platform::path_from_utf8(name);
  // An empty file is whole the moment it exists: there is nothing to write half.
  std::ofstream touch(marker, std::ios::binary | std::ios::app);
  if (!touch) {
    throw std::filesystem::filesystem_error("record delivery", marker,
                                            std::make_error_code(std::errc::io_error));
  }
  names_.insert(name);
}

std::vector<std::string> DeliveredSet::undelivered(const std::filesystem::path& inbox) const {
  auto names = message_names(inbox);
  std::erase_if(names, [this](const std::string& name) { return contains(name); });
  return names;
}

}  // namespace vorn
