#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/temp_dir.hpp"
#include "posix_support.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path root = tmpdir != nullptr && *tmpdir != '\0' ? fs::path(tmpdir) : fs::path("/tmp");
  return fs::absolute(root);
}

// A child may leave directories without write or search permission, which remove_all cannot
// empty. Each directory gets them back before the walk descends into it; links are not
// followed, so nothing outside is touched.
void open_up(const fs::path& dir) noexcept {
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  const auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(dir, options, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->symlink_status(ignored).type() == fs::file_type::directory) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ignored.clear();
  }
}

// remove_all unlinks symbolic links and never descends through them.
void remove_tree(const fs::path& dir) noexcept {
  if (dir.empty()) return;
  std::error_code error;
  fs::remove_all(dir, error);
  if (!error) return;
  open_up(dir);
  fs::remove_all(dir, error);
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp creates the directory with mode 0700 under a name nobody else can have claimed.
  std::string pattern = (temp_root() / prefix).native() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw posix::last_error("create temporary directory " + pattern);
  }
  path_ = std::move(pattern);
}

TempDir::~TempDir() { remove_tree(path_); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove_tree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void set_temp_root(const fs::path& root) {
  if (::setenv("TMPDIR", root.c_str(), 1) != 0) {
    throw posix::last_error("set temporary directory " + root.string());
  }
}

}  // namespace platform
