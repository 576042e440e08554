#include "vorn/post.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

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

// The message's temporary file in the inbox. A listener that compacts the inbox swaps it for a
// fresh directory and removes the old one once empty: a create that met the old one as it went
// fails with "No such file or directory", and is tried again in the one now under that name.
std::unique_ptr<platform::PendingFile> create_in_inbox(const std::filesystem::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + kWaitForCompaction;
  for (;;) {
    try {
      return std::make_unique<platform::PendingFile>(file);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::no_such_file_or_directory ||
          std::chrono::steady_clock::now() >= give_up) {
        throw;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::optional<std::string> archive_message(const ListenerDirectory& directory,
                                           const std::string& name) {
  const auto& archive = directory.paths().archive;
  const auto from = directory.paths().inbox / platform::path_from_utf8(name);
  const auto stem = name.substr(0, name.size() - kMessageSuffix.size());
  auto candidate = name;
  for (unsigned n = 1;; ++n) {
    try {
      // Taken, not asked first: a name free a moment ago may not be by the time of the move.
      if (directory.rename_without_replacing(from, archive / platform::path_from_utf8(candidate))) {
        return candidate;
      }
    } catch (const std::system_error& error) {
      std::error_code unknown;
      if (error.code() == std::errc::no_such_file_or_directory &&
          !std::filesystem::exists(from, unknown) && !unknown) {
        return std::nullopt;
      }
      throw;
    }
    const auto tail = "-" + std::to_string(n) + std::string{kMessageSuffix};
    candidate = cut_to(stem, kMaxNameBytes - tail.size()) + tail;
  }
}

MessageTooLarge::MessageTooLarge(std::uint64_t max_bytes)
    : std::runtime_error("the message is larger than " + std::to_string(max_bytes) +
                         " bytes; set " + kMaxMessageBytes + " to allow more") {}

std::string post_message(const std::filesystem::path& inbox, const MessageSource& source,
                         std::uint64_t max_bytes, std::string_view sender) {
  std::filesystem::create_directories(inbox);
  auto name = new_message_name(std::chrono::system_clock::now(), sender);
  auto file = create_in_inbox(inbox / platform::path_from_utf8(name));
  // A fixed buffer: memory stays the same whatever the message's size.
  std::array<char, 64 * 1024> buffer;
  std::uint64_t total = 0;
  while (const auto got = source(buffer)) {
    total += got;
    if (total > max_bytes) throw MessageTooLarge(max_bytes);
    file->write({buffer.data(), got});
  }
  file->commit(kWaitForCompaction);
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

std::size_t archive_messages(const ListenerDirectory& directory,
                             const std::vector<std::string>& names,
                             const std::function<bool()>& stop) {
  if (names.empty()) return 0;
  directory.create_directories(directory.paths().archive);
  std::size_t moved = 0;
  std::size_t looked_at = 0;
  for (const auto& name : names) {
    // A long history takes seconds to move: a stop must not wait for all of it.
    if (looked_at++ % kStopCheckBatch == 0 && stop && stop()) break;
    if (archive_message(directory, name)) ++moved;
  }
  return moved;
}

}  // namespace vorn
