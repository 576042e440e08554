#include "vorn/standard_error.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "vorn/error_stream.hpp"

namespace vorn {
namespace {

std::mutex routing;
ErrorStream* route = nullptr;

}  // namespace

void say(std::string_view text) noexcept {
  // Nothing to be done about a standard error that fails: there is nowhere else to say it.
  try {
    {
      const std::lock_guard lock(routing);
      if (route != nullptr) {
        // The stream takes lines without their line feeds.
        for (std::size_t start = 0; start < text.size();) {
          const auto end = std::min(text.find('\n', start), text.size());
          route->say(std::string{text.substr(start, end - start)});
          start = end + 1;
        }
        return;
      }
    }
    static_cast<void>(platform::write_standard_error(text, platform::interrupt_requested));
  } catch (const std::exception&) {
  }
}

SayThrough::SayThrough(ErrorStream& stream) noexcept {
  const std::lock_guard lock(routing);
  route = &stream;
}

SayThrough::~SayThrough() {
  const std::lock_guard lock(routing);
  route = nullptr;
}

}  // namespace vorn
