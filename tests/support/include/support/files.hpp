#pragma once
// File and timing checks for test bodies. Each fails the test at the caller's line.

#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace test_support {

/// The whole content of `file`; fails the test, naming the file and the reason, when it cannot
/// be read.
std::string read_file(const std::filesystem::path& file,
                      std::source_location where = std::source_location::current());

/// Waits until `done` holds, for at most a minute, so that a broken loop fails the test
/// ("gave up waiting for {what}") instead of hanging it.
void wait_for(const std::function<bool()>& done, std::string_view what,
              std::source_location where = std::source_location::current());

}  // namespace test_support
