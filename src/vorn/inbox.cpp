#include "vorn/inbox.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/text.hpp"
#include "vorn/atomic_file.hpp"

namespace vorn {
namespace {

constexpr std::string_view kMessageSuffix = ".msg";

// A name beside `name` in `dir` that is still free: "stem-1.msg", "stem-2.msg", ...
std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& name) {
  auto candidate = dir / platform::path_from_utf8(name);
  const auto stem = name.substr(0, name.size() - kMessageSuffix.size());
  for (unsigned n = 1; std::filesystem::exists(candidate); ++n) {
    candidate = dir / platform::path_from_utf8(stem + "-" + std::to_string(n) +
                                               std::string{kMessageSuffix});
  }
  return candidate;
}

}  // namespace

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

std::string new_message_name(std::chrono::system_clock::time_point now) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%017lld", static_cast<long long>(micros));
  return std::string{stamp} + "-" + unique_token() + std::string{kMessageSuffix};
}

std::string post_message(const std::filesystem::path& inbox, std::string_view text) {
  std::filesystem::create_directories(inbox);
  auto name = new_message_name(std::chrono::system_clock::now());
  write_file_atomically(inbox / platform::path_from_utf8(name), text);
  return name;
}

std::size_t archive_messages(const std::filesystem::path& inbox,
                             const std::filesystem::path& archive) {
  const auto names = message_names(inbox);
  if (names.empty()) return 0;
  std::filesystem::create_directories(archive);
  for (const auto& name : names) {
    std::filesystem::rename(inbox / platform::path_from_utf8(name), free_name(archive, name));
  }
  return names.size();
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
