#pragma once
// The names send gives messages, which say when each was sent and by whom: a reader of frames
// sees both in the frame's header without a change to the frames.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

/// A new message name: microseconds since the epoch (17 digits, zero-padded, so names sort by
/// time), then "+{sender}+" where `sender` is given (a valid vorn id) or "-" where not, then
/// this process's id and a random part, ending in ".msg": "01767500000000000+alice+42-
/// 0123456789abcdef.msg", "01767500000000000-42-0123456789abcdef.msg". Unique across processes.
std::string new_message_name(std::chrono::system_clock::time_point now,
                             std::string_view sender = {});

/// What a message's name tells of it; nothing of what it does not (a name given by hand).
struct MessageOrigin {
  std::optional<std::chrono::system_clock::time_point> sent;
  std::optional<std::string> sender;
};

/// Reads a name that new_message_name made. The sender part is taken only where it is a valid
/// vorn id; what follows the random part (a suffix that setting a message aside adds) is
/// ignored. Never throws (but std::bad_alloc).
MessageOrigin message_origin(std::string_view name);

}  // namespace vorn
