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
    auto name = platform::exact_name_text(entry.path().filename());
    if (name && is_message_name(*name)) names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool compact_inbox(const ListenerDirectory& directory) {
  const auto& inbox = directory.paths().inbox;
  const auto& aside = directory.paths().compacting;
  // A swap would move a link aside and leave the messages behind it.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(inbox))) return false;
  // An earlier compaction that failed half-way left its old directory: empty that first, so
  // that the swap always takes a fresh one.
  finish_compaction(directory);
  directory.create_directory(aside, inbox);
  if (!directory.exchange_directories(inbox, aside)) {
    directory.remove(aside);
    return false;
  }
  finish_compaction(directory);
  return true;
}

void finish_compaction(const ListenerDirectory& directory,
                       const std::function<void()>& after_listing) {
  const auto& inbox = directory.paths().inbox;
  const auto& aside = directory.paths().compacting;
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(aside, error))) return;
  // Names first, then moves: a directory read while its entries leave may skip some. A sender
  // that looked the inbox up just before the swap can still create or rename its file in the
  // old directory: a name gone from under us is skipped, and the next round takes the new one.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(aside)) {
      names.push_back(entry.path().filename());
    }
    if (after_listing) after_listing();
    for (const auto& name : names) {
      if (std::filesystem::exists(std::filesystem::symlink_status(inbox / name))) {
        throw std::filesystem::filesystem_error("move back, the inbox already holds it",
                                                aside / name, inbox / name,
                                                std::make_error_code(std::errc::file_exists));
      }
      std::error_code moved;
      directory.rename(aside / name, inbox / name, moved);
      if (moved && moved != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("move back", aside / name, inbox / name, moved);
      }
    }
    platform::sync_directory(inbox);
    if (directory.remove(aside, error) || error != std::errc::directory_not_empty) break;
  }
  if (error) throw std::filesystem::filesystem_error("remove", aside, error);
}

DeliveredSet::DeliveredSet(std::filesystem::path dir) : dir_(std::move(dir)) {}

bool DeliveredSet::contains(const std::string& name) const {
  std::error_code error;
  const bool found = std::filesystem::exists(marker(name), error);
  // Only a missing marker means "not delivered": taking a record that could not be read for
  // one would deliver the message again.
  if (error) throw std::filesystem::filesystem_error("read delivery record", marker(name), error);
  return found;
}

std::filesystem::path DeliveredSet::marker(const std::string& name) const {
  return dir_ / platform::path_from_utf8(name);
}

std::optional<std::filesystem::file_time_type> DeliveredSet::delivered_at(
    const std::string& name, std::filesystem::file_time_type now,
    const ListenerDirectory& directory) const {
  std::error_code missing;
  const auto marked = std::filesystem::last_write_time(marker(name), missing);
  if (missing) return std::nullopt;
  if (marked <= now) return marked;
  std::error_code ignored;
  directory.set_write_time(marker(name), now, ignored);
  return now;
}

std::vector<std::string> DeliveredSet::undelivered(const std::filesystem::path& inbox) const {
  auto names = message_names(inbox);
  std::erase_if(names, [this](const std::string& name) { return contains(name); });
  return names;
}

}  // namespace vorn
