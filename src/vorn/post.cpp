#include "vorn/post.hpp"

#include <array>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "vorn/environment.hpp"
#include "vorn/inbox.hpp"
#include "vorn/inbox_state.hpp"

namespace vorn {
namespace {

// The longest file name every file system we run on takes: 255 bytes on POSIX, 255 UTF-16 units
// on Windows, where a name's UTF-8 form is never shorter than its UTF-16 one.
constexpr std::size_t kMaxNameBytes = 255;

// The first `bytes` bytes of `text`, or fewer so as not to cut a UTF-8 sequence in two.
std::string cut_to(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  text.resize(bytes);
  return text;
}

// A name beside `name` in `dir` that is still free: "stem-1.msg", "stem-2.msg", ..., with the
// stem cut short where the name would otherwise grow past the file system's limit.
std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& name) {
  auto candidate = dir / platform::path_from_utf8(name);
  const auto stem = name.substr(0, name.size() - kMessageSuffix.size());
  for (unsigned n = 1; std::filesystem::exists(candidate); ++n) {
    const auto tail = "-" + std::to_string(n) + std::string{kMessageSuffix};
    candidate = dir / platform::path_from_utf8(cut_to(stem, kMaxNameBytes - tail.size()) + tail);
  }
  return candidate;
}

}  // namespace

MessageTooLarge::MessageTooLarge(std::uint64_t max_bytes)
    : std::runtime_error("the message is larger than " + std::to_string(max_bytes) +
                         " bytes; set " + kMaxMessageBytes + " to allow more") {}

std::string post_message(const std::filesystem::path& inbox, const MessageSource& source,
                         std::uint64_t max_bytes, std::string_view sender) {
  std::filesystem::create_directories(inbox);
  auto name = new_message_name(std::chrono::system_clock::now(), sender);
  platform::PendingFile file(inbox / platform::path_from_utf8(name));
  // A fixed buffer: memory stays the same whatever the message's size.
  std::array<char, 64 * 1024> buffer;
  std::uint64_t total = 0;
  while (const auto got = source(buffer)) {
    total += got;
    if (total > max_bytes) throw MessageTooLarge(max_bytes);
    file.write({buffer.data(), got});
  }
  file.commit(kWaitForCompaction);
  return name;
}

std::string post_message(const std::filesystem::path& inbox, std::string_view text,
                         std::string_view sender) {
  return post_message(
      inbox,
      [&text](std::span<char> buffer) {
        const auto size = std::min(buffer.size(), text.size());
        text.copy(buffer.data(), size);
        text.remove_prefix(size);
        return size;
      },
      UINT64_MAX, sender);
}

std::size_t archive_messages(const std::filesystem::path& inbox,
                             const std::filesystem::path& archive,
                             const std::vector<std::string>& names,
                             const std::function<bool()>& stop) {
  if (names.empty()) return 0;
  std::filesystem::create_directories(archive);
  std::size_t moved = 0;
  std::size_t looked_at = 0;
  for (const auto& name : names) {
    // A long history takes seconds to move: a stop must not wait for all of it.
    if (looked_at++ % kStopCheckBatch == 0 && stop && stop()) break;
    const auto from = inbox / platform::path_from_utf8(name);
    std::error_code gone;
    if (!std::filesystem::exists(from, gone)) continue;
    std::filesystem::rename(from, free_name(archive, name));
    ++moved;
  }
  return moved;
}

}  // namespace vorn
