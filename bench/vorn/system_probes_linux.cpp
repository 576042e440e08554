/*
 * Measures what a Linux process sees and costs: files arriving in a directory, processor time per
 * thread, and the peak memory of a spawned program. A ChangeReader owns a State on the heap, whose
 * thread waits on an inotify descriptor, reads each matching file whole and hands its text to the
 * callback. The remaining functions keep no state between calls. Failed system calls mostly
 * surface as exceptions, but a failed pin is ignored.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "system_probes.hpp"

extern char** environ;

namespace bench {

struct ChangeReader::State {
  std::filesystem::path dir;
  std::string prefix;
  std::function<void(std::string_view)> on_file;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;

  void run() {
    alignas(inotify_event) char events[4096];
    std::vector<char> body(64 * 1024);
    while (!stop) {
      pollfd ready{fd, POLLIN, 0};
      // The 100 ms limit lets the loop look at `stop` again when no events come, so the destructor
      // waits about that long at most for an idle reader.
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = ::read(fd, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        const std::string name(events + at + sizeof event);
        // The kernel pads the name with NULs, so the step to the next event uses event.len, not
        // the length of `name`.
        at += static_cast<ssize_t>(sizeof event + event.len);
        if (!name.starts_with(prefix)) continue;
        // A file already renamed or removed since its event cannot be opened and is skipped.
        const int file = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        std::string text;
        for (ssize_t n; (n = ::read(file, body.data(), body.size())) > 0;)
          text.append(body.data(), n);
        ::close(file);
        // Runs on the reader's thread, so the callback must do its own locking.
        on_file(text);
      }
    }
  }
};

ChangeReader::ChangeReader(const std::filesystem::path& dir, std::string_view prefix, unsigned cpu,
                           std::function<void(std::string_view)> on_file)
    : state_(std::make_unique<State>()) {
  state_->dir = dir;
  state_->prefix = prefix;
  state_->on_file = std::move(on_file);
  state_->fd = ::inotify_init1(IN_CLOEXEC);
  if (state_->fd < 0 ||
      ::inotify_add_watch(state_->fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    // Saved first, because close may overwrite errno. The destructor does not run when a
    // constructor throws, so the descriptor is closed here.
    const int error = errno;
    if (state_->fd >= 0) ::close(state_->fd);
    throw std::system_error(error, std::system_category(), "watch " + dir.string());
  }
  // Started last, once every field it reads is set. It holds a plain pointer to the State, which
  // must outlive it.
  state_->thread = std::thread([state = state_.get(), cpu] {
    pin_thread(cpu);
    state->run();
  });
}

ChangeReader::~ChangeReader() {
  // Stop, join, then close: closing earlier would leave the thread polling a descriptor that may
  // already belong to something else.
  state_->stop = true;
  state_->thread.join();
  ::close(state_->fd);
}

// With 4 processors, 1 sets only bit 1, while nullopt sets bits 0 to 3 and so undoes an earlier
// pin.
void pin_thread(std::optional<unsigned> cpu) {
  const unsigned count = std::thread::hardware_concurrency();
  if (count < 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned each = 0; each < count; ++each) {
    if (!cpu || each == *cpu) CPU_SET(each, &set);
  }
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock{};
  timespec now{};
  // Pthread calls return their error number, whereas clock_gettime below sets errno.
  if (const int error = ::pthread_getcpuclockid(thread.native_handle(), &clock)) {
    throw std::system_error(error, std::system_category(), "thread cpu clock");
  }
  if (::clock_gettime(clock, &now) != 0) {
    throw std::system_error(errno, std::system_category(), "thread cpu time");
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void settle_disk() { ::sync(); }

double peak_memory_mib(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::filesystem::path& input) {
  const auto result_file =
      std::filesystem::temp_directory_path() / ("vorn-bench-peak-" + std::to_string(::getpid()));
  std::vector<std::string> argv_text = {VORN_PEAK_EXE, result_file.string(), program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& setting : env) replaced = replaced || setting.first == name;
    // Entries that `env` overrides are dropped, so the child does not get the same name twice.
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv;
  // These pointers reach into argv_text's strings, so it must not change until the spawn is done.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Without an input file the child inherits this process's standard input.
  if (!input.empty()) ::posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  const int failed =
      ::posix_spawn(&pid, VORN_PEAK_EXE, &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("spawn " + program.string());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program.string() + " failed");
  }
  // The kernel carries a parent's high mark of memory over into the child it starts, so the
  // program runs under a small process of its own that reports the program's (in KiB).
  std::ifstream result(result_file);
  double kib = 0;
  if (!(result >> kib)) throw std::runtime_error("no peak memory from " + program.string());
  result.close();
  std::filesystem::remove(result_file);
  // KiB to MiB: 2048 becomes 2.
  return kib / 1024;
}

}  // namespace bench
