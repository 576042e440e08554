#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/directory_watch.hpp"
#include "posix_support.hpp"

namespace platform {

struct DirectoryWatch::State {
  posix::Fd fd;
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;

  // The watch follows the directory it was set on, not the name: a link pointed elsewhere, or
  // one removed and made again as a directory, gives no event. Whether the one under the name
  // is still the one watched is asked at every wait.
  bool still_there() const {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
  }
};

namespace {

// A message is renamed into place (moved to), written by hand (closed after writing), or
// appears as something that never gets written (a link, a FIFO, a directory: created). The
// directory itself may be removed or moved away.
constexpr std::uint32_t kEvents =
    IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::open(const std::filesystem::path& dir,
                                                     std::error_code& why) {
  auto state = std::make_unique<State>();
  state->fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  state->path = dir;
  struct stat watched {};
  if (!state->fd || ::inotify_add_watch(state->fd.get(), dir.c_str(), kEvents) < 0 ||
      ::stat(dir.c_str(), &watched) != 0) {
    why = posix::make_error(errno);
    return nullptr;
  }
  state->device = watched.st_dev;
  state->inode = watched.st_ino;
  return std::unique_ptr<DirectoryWatch>(new DirectoryWatch(std::move(state)));
}

DirectoryWatch::DirectoryWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

DirectoryWatch::~DirectoryWatch() = default;

DirectoryChanges DirectoryWatch::wait(std::chrono::milliseconds timeout) {
  DirectoryChanges changes;
  pollfd ready{state_->fd.get(), POLLIN, 0};
  const int polled =
      ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
  changes.gone = !state_->still_there();
  if (polled == 0 || (polled < 0 && errno == EINTR)) return changes;
  if (polled < 0) {
    changes.overflow = true;
    return changes;
  }
  alignas(inotify_event) char buffer[64 * 1024];
  // A set: a burst of senders creates a temporary file each, which is renamed away unseen.
  std::unordered_set<std::string> created;
  for (;;) {
    const ssize_t got =
        posix::retry_interrupted([&] { return ::read(state_->fd.get(), buffer, sizeof buffer); });
    if (got < 0) {
      if (errno != EAGAIN) changes.overflow = true;
      changes.created.assign(created.begin(), created.end());
      return changes;
    }
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      if (event.mask & IN_Q_OVERFLOW) changes.overflow = true;
      // A moved directory keeps its watch, which then sees it at its new place.
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        changes.gone = true;
      } else if (event.len > 0) {
        std::string entry(name, ::strnlen(name, event.len));
        if (event.mask & IN_CREATE) {
          created.insert(std::move(entry));
        } else {
          created.erase(entry);
          changes.names.push_back(std::move(entry));
        }
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace platform
