/*
 * Lets a test body read a file or poll for a condition, failing through harness::fail at the
 * caller's location.
 */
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
  // Sleeps up to 1000 times 10 ms. done is called again after the loop, so it must stay true once
  // it holds.
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  if (!done()) harness::fail("gave up waiting for " + std::string(what), where);
}

}  // namespace test_support
