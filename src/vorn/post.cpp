#include "vorn/post.hpp"

#include <cstdio>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "vorn/inbox.hpp"
#include "vorn/unique_token.hpp"

namespace vorn {
namespace {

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
  platform::replace_file(inbox / platform::path_from_utf8(name), text);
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

}  // namespace vorn
