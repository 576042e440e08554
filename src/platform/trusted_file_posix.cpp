#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/text.hpp"
#include "platform/trusted_file.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

enum class Kind { file, directory };

// The rule sshd's StrictModes and sudo apply to what they run as someone: the owner is this
// user or the administrator, and nobody else may write, but for a sticky directory.
std::optional<std::string> why_unsafe(const std::filesystem::path& path, Kind kind) {
  const auto name = path_to_utf8(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "cannot look at " + name + " (" + posix::make_error(errno).message() + ")";
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return name + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = kind == Kind::directory && (info.st_mode & S_ISVTX) != 0;
  if (others_write && !sticky) return name + " can be written by other users";
  return std::nullopt;
}

// The file and every directory above it.
std::optional<std::string> why_unsafe_on_the_way(const std::filesystem::path& file) {
  if (auto why = why_unsafe(file, Kind::file)) return why;
  for (auto dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (auto why = why_unsafe(dir, Kind::directory)) return why;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> why_others_can_change(const std::filesystem::path& file) {
  // As named, since that is what runs: a directory on the way holding a link could point it
  // elsewhere; and with links resolved, where the bytes are.
  std::error_code error;
  const auto named = std::filesystem::absolute(file, error).lexically_normal();
  if (error) return "cannot look at " + path_to_utf8(file) + " (" + error.message() + ")";
  if (auto why = why_unsafe_on_the_way(named)) return why;
  const auto resolved = std::filesystem::canonical(file, error);
  if (error) return "cannot resolve " + path_to_utf8(file) + " (" + error.message() + ")";
  return why_unsafe_on_the_way(resolved);
}

}  // namespace platform
