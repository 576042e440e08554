#include "support/files.hpp"

#include <chrono>
#include <thread>

#include "harness/check.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"

namespace test_support {

std::string read_file(const std::filesystem::path& file, std::source_location where) {
  platform::FileContent content = platform::read_file(file);
  if (!content) {
    harness::fail("cannot read " + platform::path_to_utf8(file) + ": " + content.error.message(),
                  where);
  }
  // A plain return would copy the bytes, because a member of a local is not moved implicitly.
  return std::move(content.bytes);
}

void wait_for(const std::function<bool()>& done, std::string_view what,
              std::source_location where) {
  using namespace std::chrono_literals;
  // The bound only keeps a broken loop from hanging the run: on a loaded machine (two
  // processors running twice as many tests, or Wine) a healthy one may take several seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      harness::fail("gave up waiting for " + std::string(what), where);
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace test_support
