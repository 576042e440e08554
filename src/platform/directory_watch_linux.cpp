#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>

#include "platform/directory_watch.hpp"
#include "posix_support.hpp"

namespace platform {
namespace {

constexpr auto kLookAgain = std::chrono::milliseconds(100);

}  // namespace

struct DirectoryWatch::State {
  posix::Fd fd;
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;

  std::chrono::steady_clock::time_point next_look{};

  // The watch follows the directory it was set on, not the name: a link pointed elsewhere, or
  // one removed and made again as a directory, gives no event. Whether the one under the name
  // is still the one watched is asked at every wait that saw no event, and otherwise at most
  // every kLookAgain: between an event and the caller's reading of it, a look costs as much as
  // a quarter of what the caller does with a small file.
  bool still_there(bool saw_events) {
    const auto now = std::chrono::steady_clock::now();
    if (saw_events && now < next_look) return true;
    next_look = now + kLookAgain;
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 && found.st_dev == device && found.st_ino == inode;
  }
};

namespace {

// A message is renamed into place (moved to), written by hand (closed after writing), or
// appears as something that never gets written (a link, a FIFO, a directory: created). The
// directory itself may be removed or moved away.
constexpr std::uint32_t kEvents =
    IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Sorts the events in `events` into `changes`; `created` holds the names whose last news was
// their creation.
void take_events(std::span<const char> events, DirectoryChanges& changes,
                 std::unordered_set<std::string>& created) {
  for (std::size_t at = 0; at < events.size();) {
    inotify_event event;
    std::memcpy(&event, events.data() + at, sizeof event);
    const char* name = events.data() + at + sizeof(inotify_event);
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
    at += sizeof(inotify_event) + event.len;
  }
}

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
  changes.gone = !state_->still_there(polled > 0);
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
      break;
    }
    take_events(std::span(buffer, static_cast<std::size_t>(got)), changes, created);
    // Room left for the longest event means the queue was empty: no read to learn that again.
    if (sizeof buffer - static_cast<std::size_t>(got) >= sizeof(inotify_event) + NAME_MAX + 1) {
      break;
    }
  }
  changes.created.assign(created.begin(), created.end());
  return changes;
}

}  // namespace platform
