/*
 * Replaces a file in one step and reads one back whole. The bytes go to a uniquely named
 * temporary, which is renamed over the target only after a flush and close without error, so a
 * failed write leaves the old content in place. Write failures are thrown; a failed read gives
 * nullopt.
 */
#include "vorn/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/self.hpp"
#include "platform/text.hpp"

namespace vorn {
namespace {

// The stream library does not report why it failed; errno, where the C library set it, does.
std::system_error stream_error(std::string_view step, const std::filesystem::path& path) {
  const int code = errno != 0 ? errno : static_cast<int>(std::errc::io_error);
  return std::system_error(code, std::generic_category(),
                           std::string{step} + " " + platform::path_to_utf8(path));
}

}  // namespace

// The process id keeps processes apart, the 64 random bits the calls within one. Each thread seeds
// its own generator, so no lock is needed.
std::string unique_token() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  char text[40];
  std::snprintf(text, sizeof text, "%u-%016llx",
                static_cast<unsigned>(platform::current_process_id()),
                static_cast<unsigned long long>(generator()));
  return text;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // Beside the target, so that the rename stays within one file system.
  const auto temp = path.parent_path() / (".tmp-" + unique_token());
  // stream_error reads errno, and an old value would be reported as the cause.
  errno = 0;
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) throw stream_error("create", temp);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  out.close();
  if (out.fail()) {
    // Built before the removal, which may change errno.
    auto error = stream_error("write", temp);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw error;
  }
  std::error_code renamed;
  std::filesystem::rename(temp, path, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::filesystem::filesystem_error("rename into place", temp, path, renamed);
  }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

}  // namespace vorn
