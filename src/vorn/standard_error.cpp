#include "vorn/standard_error.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "vorn/error_stream.hpp"

namespace vorn {
namespace {

std::mutex routing;
ErrorStream* route = nullptr;
// Warnings that standard error could not take at once while no stream ran; under `routing`.
std::size_t dropped = 0;

// The stream takes lines without their line feeds. Under `routing`, with a route.
void say_through_route(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    route->say(std::string{text.substr(start, end - start)});
    start = end + 1;
  }
}

// What stands for the warnings dropped so far, before what is said next; under `routing`.
std::string with_dropped_before(std::string_view text) {
  if (dropped == 0) return std::string{text};
  return dropped_warnings_line(std::exchange(dropped, 0)) + "\n" + std::string{text};
}

}  // namespace

void say(std::string_view text) noexcept {
  // Nothing to be done about a standard error that fails: there is nowhere else to say it.
  try {
    std::string whole;
    {
      const std::lock_guard lock(routing);
      if (route != nullptr) {
        say_through_route(text);
        return;
      }
      whole = with_dropped_before(text);
    }
    static_cast<void>(platform::write_standard_error(whole, platform::interrupt_requested));
  } catch (const std::exception&) {
  }
}

void say_without_waiting(std::string_view text) noexcept {
  try {
    const std::lock_guard lock(routing);
    if (route != nullptr) {
      say_through_route(text);
      return;
    }
    const auto notice = dropped > 0 ? dropped_warnings_line(dropped) + "\n" : std::string{};
    const auto written = platform::write_standard_error_at_once(notice + std::string{text});
    if (written >= notice.size()) dropped = 0;
    if (written < notice.size() + text.size()) ++dropped;
  } catch (const std::exception&) {
  }
}

SayThrough::SayThrough(ErrorStream& stream) noexcept {
  const std::lock_guard lock(routing);
  route = &stream;
  stream.count_dropped(std::exchange(dropped, 0));
}

SayThrough::~SayThrough() {
  const std::lock_guard lock(routing);
  route = nullptr;
}

}  // namespace vorn
