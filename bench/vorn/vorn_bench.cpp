// vorn_bench: times the messenger side by side with its anchors, interleaved, and prints the
// medians as a table or, with --json, as {"benchmarks":[...]}.
// Usage: vorn_bench [--json] [--quick | --rounds N]
// The listener at scale runs in-process beside a bare inotify reader (the anchor), both watching
// the same inbox, over an empty history and over 100,000 and 1,000,000 delivered messages
// (--quick: 100,000 only), seeded directly on disk.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"
#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"
#include "vorn/registration.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr double kDeliveryBudgetMs = 50;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A home of its own for the messenger, so nothing of the user's is read or written.
struct BenchHome {
  platform::TempDir dir{"vorn-bench-"};
  Env env() const {
    const auto home = platform::path_to_utf8(dir.path());
    return {{"HOME", home},
            {"USERPROFILE", home},
            {"ZEMBRA_HOME", platform::path_to_utf8(dir.path() / ".zembra")}};
  }
};

platform::ProcessResult run(const char* program, std::vector<std::string> args, Env env,
                            int expected_code = 0) {
  auto result = platform::run_captured({program, std::move(args), std::move(env)});
  if (result.exit_code != expected_code) {
    throw std::runtime_error(std::string{program} + " failed: " + result.stderr_bytes);
  }
  return result;
}

// Runs a process and returns how long it took, start to exit, in milliseconds.
double time_run(const char* program, std::vector<std::string> args, const Env& env) {
  return bench::time_ms([&] { run(program, std::move(args), env); });
}

bench::Row startup(int rounds) {
  BenchHome home;
  const auto ms =
      bench::interleave(rounds, {[&] { return time_run(VORN_EXE, {"list"}, home.env()); },
                                 [&] { return time_run(VORN_NOOP_EXE, {}, home.env()); }});
  return {"vorn_list_startup", bench::median(ms[0]), bench::median(ms[1]), "ms", 1.5,
          bench::Better::lower};
}

// The time from the start of `vorn send` until a listener that runs with --once has written the
// message and exited: an upper bound on the delivery latency. Its target is absolute, so the
// anchor is the budget itself, 50 ms; the send alone is timed too and printed beside.
bench::Row delivery(int rounds) {
  BenchHome home;
  const std::vector<std::string> listen = {"poll", "bench", "listen", "--once", "--pulse-interval",
                                           "600"};
  const auto ready = home.dir.path() / ".zembra" / "vornery" / "bench" / "ready";
  std::vector<double> ours;
  std::vector<double> send_alone;
  for (int i = 0; i < rounds; ++i) {
    platform::ProcessResult listened;
    std::thread listener([&] { listened = run(VORN_EXE, listen, home.env()); });
    while (!std::filesystem::exists(ready))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    run(VORN_EXE, {"send", "bench", "ping " + std::to_string(i)}, home.env());
    send_alone.push_back(millis_since(start));
    listener.join();
    ours.push_back(millis_since(start));
    if (listened.stdout_bytes.find("ping " + std::to_string(i)) == std::string::npos) {
      throw std::runtime_error("the listener did not print the message: " + listened.stdout_bytes);
    }
    // The next listener must not see this one's `ready` before it goes.
    while (std::filesystem::exists(ready))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "send_to_delivery: the send alone takes %.3f ms (median)\n",
               bench::median(send_alone));
  return {"send_to_delivery",  bench::median(ours), kDeliveryBudgetMs, "ms", 1.0,
          bench::Better::lower};
}

// ---- The listener at scale ----------------------------------------------------------------

using namespace std::chrono_literals;

// Arrival times of frames, by the text they carry, from any thread.
class Arrivals {
 public:
  void record(std::string_view bytes) {
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    seen_.emplace_back(std::string{bytes}, now);
    changed_.notify_all();
  }

  // When a frame holding `part` arrived; throws after 5 s.
  Clock::time_point wait_for(const std::string& part) {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (const auto& [bytes, when] : seen_) {
        if (bytes.find(part) != std::string::npos) return when;
      }
      if (changed_.wait_for(lock, 5s) == std::cv_status::timeout) {
        throw std::runtime_error("no frame holding '" + part + "' within 5 s");
      }
    }
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

class TimedOutput final : public vorn::Output {
 public:
  explicit TimedOutput(Arrivals& arrivals) : arrivals_(arrivals) {}
  std::error_code write(std::string_view bytes) override {
    arrivals_.record(bytes);
    return {};
  }

 private:
  Arrivals& arrivals_;
};

// Keeps the calling thread on one processor. The sender stays on the first and both watchers
// on the second, so that a watcher never waits for the sender's processor: unpinned, where the
// scheduler woke each one shifted the medians by half from run to run.
// Without a processor, lets it run on any again.
void pin_to(std::optional<unsigned> cpu) {
  const unsigned count = std::thread::hardware_concurrency();
  if (count < 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned each = 0; each < count; ++each) {
    if (!cpu || each == *cpu) CPU_SET(each, &set);
  }
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// The anchor's messages: renamed into the inbox like ours, under a name the listener passes
// over as a sender's temporary file.
constexpr std::string_view kAnchorPrefix = ".tmp-anchor-";

// The anchor: a bare reader that waits on inotify for the inbox and reads each new file of its
// own whole.
class InotifyReader {
 public:
  InotifyReader(const std::filesystem::path& dir, Arrivals& arrivals) : arrivals_(arrivals) {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      throw std::runtime_error("inotify");
    }
    thread_ = std::thread([this, dir] {
      pin_to(1);
      run(dir);
    });
  }
  ~InotifyReader() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  void run(const std::filesystem::path& dir) {
    alignas(inotify_event) char events[4096];
    std::vector<char> body(64 * 1024);
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = ::read(fd_, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        const std::string name(events + at + sizeof event);
        at += static_cast<ssize_t>(sizeof event + event.len);
        if (!name.starts_with(kAnchorPrefix)) continue;
        const int file = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        std::string text;
        for (ssize_t n; (n = ::read(file, body.data(), body.size())) > 0;)
          text.append(body.data(), n);
        ::close(file);
        arrivals_.record(text);
      }
    }
  }

  Arrivals& arrivals_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Delivered messages as a listener that ran for a long time leaves them: in the inbox, each
// with its delivery marker, delivered more than a day ago.
void seed_history(const vorn::ListenerPaths& paths, std::size_t count) {
  std::filesystem::create_directories(paths.inbox);
  std::filesystem::create_directories(paths.delivered);
  const auto sent = std::chrono::system_clock::now() - std::chrono::hours{24 * 30};
  const auto delivered = std::filesystem::file_time_type::clock::now() - std::chrono::hours{48};
  for (std::size_t i = 0; i < count; ++i) {
    const auto name = vorn::new_message_name(sent + std::chrono::microseconds{i});
    for (const auto& file : {paths.inbox / name, paths.delivered / name}) {
      std::FILE* out = std::fopen(file.c_str(), "wb");
      if (!out) throw std::runtime_error("seed " + file.string());
      if (file.parent_path() == paths.inbox) std::fputs("history", out);
      std::fclose(out);
    }
    std::filesystem::last_write_time(paths.delivered / name, delivered);
  }
}

// Writes `text` as `send` does (without its flush to disk) and renames it to `file`; returns
// the milliseconds from the rename until a frame holding it arrived.
double time_arrival(const std::filesystem::path& file, const std::string& text,
                    Arrivals& arrivals) {
  const auto temp = file.parent_path() / ".tmp-bench";
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) throw std::runtime_error("write " + temp.string());
  std::fputs(text.c_str(), out);
  std::fclose(out);
  // `send` flushes the file to disk here, which takes milliseconds: by the time it renames, the
  // watchers have long seen the temporary file's own events.
  std::this_thread::sleep_for(2ms);
  const auto sent = Clock::now();
  std::filesystem::rename(temp, file);
  const auto arrived = arrivals.wait_for(text);
  std::this_thread::sleep_for(5ms);
  return std::chrono::duration<double, std::milli>(arrived - sent).count();
}

double thread_cpu_seconds(std::thread& thread) {
  clockid_t clock{};
  timespec now{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &now) != 0) {
    throw std::runtime_error("thread cpu clock");
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Scale {
  double delivery_ms = 0;
  double anchor_ms = 0;
  double idle_cpu_percent = 0;
  double list_ms = 0;
  double first_start_ms = 0;
  double start_ms = 0;
};

// One history size: the first start of `poll` (which moves the old history into the archive),
// a second start, send-to-delivery against the anchor, idle CPU, and `vorn list`.
Scale measure_scale(std::size_t history, int rounds) {
  BenchHome home;
  const vorn::ListenerPaths paths(home.dir.path() / ".zembra", "bench");
  seed_history(paths, history);
  const std::vector<std::string> start = {"poll", "bench", "listen", "--once", "--pulse-interval",
                                          "0.001"};
  Scale scale;
  scale.first_start_ms = time_run(VORN_EXE, start, home.env());
  std::vector<double> starts;
  for (int i = 0; i < std::max(3, rounds / 16); ++i)
    starts.push_back(time_run(VORN_EXE, start, home.env()));
  scale.start_ms = bench::median(starts);
  // The seeding and the first start's move leave the disk a long writeback; it is theirs, not
  // the deliveries' that follow.
  ::sync();

  Arrivals arrivals;
  TimedOutput output(arrivals);
  std::atomic<bool> stop{false};
  const auto lock = vorn::ListenerLock::take(paths);
  vorn::Registration registration(paths, "bench", lock, false);
  std::thread listener([&] {
    pin_to(1);
    vorn::listen(paths, registration, {.pulse_interval = 3600s}, output,
                 {[&] { return stop.load(); }, {}, {}});
  });
  std::vector<double> ours;
  std::vector<double> anchor;
  {
    // Both watch the inbox, and each message is for one of them, in alternate turns: each is
    // timed alone, not racing the other for the two cores, over the same rename into the same
    // directory (which costs more in one that once held a long history).
    Arrivals bare;
    InotifyReader reader(paths.inbox, bare);
    pin_to(0);
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < rounds; ++i) {
      const auto text = "ping " + std::to_string(i) + " of " + std::to_string(history);
      ours.push_back(time_arrival(
          paths.inbox / vorn::new_message_name(std::chrono::system_clock::now()), text, arrivals));
      const auto anchors = paths.inbox / (std::string{kAnchorPrefix} + std::to_string(i));
      anchor.push_back(time_arrival(anchors, text, bare));
      std::filesystem::remove(anchors);
    }
    pin_to(std::nullopt);
  }
  scale.delivery_ms = bench::median(ours);
  scale.anchor_ms = bench::median(anchor);

  const auto idle = rounds >= 400 ? 10s : 3s;
  const double before = thread_cpu_seconds(listener);
  std::this_thread::sleep_for(idle);
  scale.idle_cpu_percent =
      100 * (thread_cpu_seconds(listener) - before) / std::chrono::duration<double>(idle).count();
  stop = true;
  listener.join();

  std::vector<double> lists;
  for (int i = 0; i < std::max(5, rounds / 8); ++i)
    lists.push_back(time_run(VORN_EXE, {"list"}, home.env()));
  scale.list_ms = bench::median(lists);
  std::fprintf(stderr,
               "scale %zu: first start %.1f ms, start %.1f ms, delivery %.3f ms (anchor %.3f), "
               "idle cpu %.4f %%, list %.1f ms\n",
               history, scale.first_start_ms, scale.start_ms, scale.delivery_ms, scale.anchor_ms,
               scale.idle_cpu_percent, scale.list_ms);
  return scale;
}

// The peak memory, in MiB, of `vorn poll --once` delivering one message of `size` bytes.
double poll_peak_mib(std::size_t size) {
  BenchHome home;
  const vorn::ListenerPaths paths(home.dir.path() / ".zembra", "mem");
  std::filesystem::create_directories(paths.inbox);
  {
    platform::PendingFile message(paths.inbox / "0-big.msg");
    const std::string piece(1 << 20, 'x');
    for (std::size_t left = size; left > 0; left -= std::min(left, piece.size())) {
      message.write(std::string_view(piece).substr(0, std::min(left, piece.size())));
    }
    message.commit();
  }
  std::vector<std::string> args = {VORN_EXE,           "poll", "mem", "listen", "--once",
                                   "--pulse-interval", "600"};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& [name, value] : home.env()) env_text.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, VORN_EXE, &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("spawn vorn poll");
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("vorn poll of a large message failed");
  }
  return static_cast<double>(usage.ru_maxrss) / 1024;  // KiB on Linux
}

std::vector<bench::Row> at_scale(int rounds, bool quick) {
  std::vector<bench::Row> rows;
  const auto empty = measure_scale(0, rounds);
  rows.push_back({"delivery_empty_vs_inotify", empty.delivery_ms, empty.anchor_ms, "ms", 1.5,
                  bench::Better::lower});
  rows.push_back(
      {"delivery_empty_budget", empty.delivery_ms, 1.5, "ms", 1.0, bench::Better::lower});
  rows.push_back(
      {"idle_cpu_empty", empty.idle_cpu_percent, 0.1, "%core", 1.0, bench::Better::lower});
  std::vector<std::size_t> sizes = {100'000};
  if (!quick) sizes.push_back(1'000'000);
  for (const auto size : sizes) {
    const auto label = size == 100'000 ? std::string{"100k"} : std::string{"1m"};
    const auto big = measure_scale(size, rounds);
    rows.push_back({"delivery_" + label + "_vs_empty", big.delivery_ms, empty.delivery_ms, "ms",
                    1.3, bench::Better::lower});
    // The same delivery against the anchor at this size: what the listener adds, apart from
    // what the directory itself costs every reader.
    rows.push_back({"delivery_" + label + "_vs_inotify", big.delivery_ms, big.anchor_ms, "ms", 1.5,
                    bench::Better::lower});
    rows.push_back(
        {"idle_cpu_" + label, big.idle_cpu_percent, 0.1, "%core", 1.0, bench::Better::lower});
    rows.push_back({"list_" + label + "_vs_empty", big.list_ms, empty.list_ms, "ms", 3.0,
                    bench::Better::lower});
  }
  const double small = poll_peak_mib(16);
  const double large = poll_peak_mib(64u << 20);
  std::fprintf(stderr, "poll peak memory: %.1f MiB for 16 bytes, %.1f MiB for 64 MiB\n", small,
               large);
  rows.push_back(
      {"poll_peak_64mib_vs_empty_plus_4mib", large, small + 4, "MiB", 1.0, bench::Better::lower});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_driver(argc, argv, {"vorn_bench", 100, 20}, [](int rounds) {
    auto rows = std::vector<bench::Row>{startup(rounds), delivery(std::max(1, rounds / 4))};
    for (auto& row : at_scale(std::max(100, rounds * 4), rounds < 100))
      rows.push_back(std::move(row));
    return rows;
  });
}
