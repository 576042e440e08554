/*
 * Makes message file names and reads the time and sender back out of them. A name is 17 digits of
 * microseconds, then "-" or the sender between two "+", then a unique token and the suffix.
 * message_origin fills in what it can and leaves the rest unset.
 */
#include "vorn/message_name.hpp"

#include <algorithm>
#include <cstdio>

#include "text/whole_number.hpp"
#include "vorn/inbox.hpp"
#include "vorn/unique_token.hpp"
#include "vorn/vorn_id.hpp"

namespace vorn {
namespace {

constexpr std::size_t kTimeDigits = 17;
// Not a character of any vorn id, so the sender's part ends unambiguously.
constexpr char kSenderMark = '+';

}  // namespace

std::string new_message_name(std::chrono::system_clock::time_point now, std::string_view sender) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  char stamp[24];
  // Zero padding makes names sort as text in order of time, which delivery in name order relies
  // on.
  std::snprintf(stamp, sizeof stamp, "%017lld", static_cast<long long>(micros));
  const std::string from = sender.empty() ? "-" : kSenderMark + std::string{sender} + kSenderMark;
  return std::string{stamp} + from + unique_token() + std::string{kMessageSuffix};
}

MessageOrigin message_origin(std::string_view name) {
  MessageOrigin origin;
  // One character beyond the digits must exist, since name[kTimeDigits] is read below.
  if (name.size() <= kTimeDigits) return origin;
  const auto micros = text::whole_number<std::uint64_t>(name.substr(0, kTimeDigits));
  // Beyond the year 2262 a count of microseconds leaves the clock's range.
  if (!micros || *micros > std::uint64_t{9'000'000'000'000'000}) return origin;
  const auto mark = name[kTimeDigits];
  if (mark != '-' && mark != kSenderMark) return origin;
  origin.sent = std::chrono::system_clock::time_point{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::microseconds{*micros})};
  if (mark != kSenderMark) return origin;
  const auto rest = name.substr(kTimeDigits + 1);
  const auto end = rest.find(kSenderMark);
  if (end == std::string_view::npos) return origin;
  // An invalid sender is dropped, but the time already found is kept.
  if (const auto sender = rest.substr(0, end); is_valid_vorn_id(sender)) {
    origin.sender = std::string{sender};
  }
  return origin;
}

}  // namespace vorn
