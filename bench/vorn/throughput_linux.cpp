#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system_probes.hpp"
#include "throughput.hpp"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// tmpfs's magic number (linux/magic.h).
constexpr long kTmpfsMagic = 0x01021994;
// The processors that senders, listener and readers share: few, so that what each costs in
// processor time shows, as on a small machine.
constexpr int kProcessors = 4;
// The share of the floor that 1 and 4 senders must reach.
constexpr double kTargetWithFewSenders = 0.5;
// How long a round may take before a lost message is assumed.
constexpr auto kRoundLimit = 60s;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

// The processors this thread may use.
cpu_set_t allowed_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::pthread_getaffinity_np(::pthread_self(), sizeof allowed, &allowed) != 0) {
    fail("pthread_getaffinity_np");
  }
  return allowed;
}

// The first kProcessors of `allowed`.
cpu_set_t shared_processors(const cpu_set_t& allowed) {
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < kProcessors; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return chosen;
}

// Keeps the calling thread, and every process it starts from now on, to `processors`.
void keep_to(const cpu_set_t& processors) {
  ::pthread_setaffinity_np(::pthread_self(), sizeof processors, &processors);
}

// A directory of its own under `parent`, removed with all inside when done.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "vorn-throughput-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts programs with this process's environment and a home of their own, their standard
// streams on the null device unless told otherwise.
class Starter {
 public:
  explicit Starter(const std::filesystem::path& home) {
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("HOME=") && !text.starts_with("ZEMBRA_HOME=")) env_.emplace_back(text);
    }
    env_.push_back("HOME=" + home.string());
    env_.push_back("ZEMBRA_HOME=" + (home / ".zembra").string());
    for (auto& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }

  // Starts `argv` with standard output on `output` (the null device when -1).
  pid_t start(std::vector<std::string> argv, int output = -1) const {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions, output, 1);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp_.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      errno = failed;
      fail("spawn " + argv[0]);
    }
    return pid;
  }

  // Runs `argv` to its end; throws unless it exits with 0.
  void run(std::vector<std::string> argv) const {
    const auto name = argv[0];
    const pid_t pid = start(std::move(argv));
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) fail("wait for " + name);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error(name + " failed (status " + std::to_string(status) + ")");
    }
  }

 private:
  std::vector<std::string> env_;
  std::vector<char*> envp_;
};

// How many messages have arrived, from any thread; waited on by the round.
class Tally {
 public:
  void add() {
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kRoundLimit, [&] { return count_ >= count; })) {
      throw std::runtime_error("only " + std::to_string(count_) + " of " + std::to_string(count) +
                               " messages arrived");
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// A running `vorn poll`, its frames counted as they arrive on its standard output.
class Listener {
 public:
  Listener(const Starter& starter, const std::filesystem::path& home) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) fail("pipe");
    pid_ = starter.start({VORN_EXE, "poll", "b", "listen", "--pulse-interval", "600"}, pipe[1]);
    ::close(pipe[1]);
    output_ = pipe[0];
    reader_ = std::thread([this] { count_frames(); });
    const auto ready = home / ".zembra" / "vornery" / "b" / "ready";
    const auto give_up = Clock::now() + 10s;
    while (!std::filesystem::exists(ready)) {
      if (Clock::now() >= give_up) throw std::runtime_error("the listener did not start");
      std::this_thread::sleep_for(1ms);
    }
  }
  ~Listener() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
    ::close(output_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  Tally& delivered() { return delivered_; }

 private:
  // "MESSAGE {name} {size}\n", the body, "\n": a frame is counted once its last byte is in.
  void count_frames() {
    char chunk[64 * 1024];
    std::string header;
    std::uint64_t body_left = 0;
    for (;;) {
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (std::string_view rest(chunk, static_cast<std::size_t>(got)); !rest.empty();) {
        if (body_left > 0) {
          const auto take = std::min<std::uint64_t>(body_left, rest.size());
          rest.remove_prefix(static_cast<std::size_t>(take));
          if ((body_left -= take) == 0) delivered_.add();
          continue;
        }
        const auto end = rest.find('\n');
        header.append(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        if (header.starts_with("MESSAGE ")) {
          body_left = std::stoull(header.substr(header.rfind(' ') + 1)) + 1;
        }
        header.clear();
      }
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  Tally delivered_;
  std::thread reader_;
};

// Runs `send(sender, message)` for `per_sender` messages on each of `senders` threads at once;
// messages a second until `tally` has counted them all.
template <typename Send>
double messages_per_second(int senders, int per_sender, const cpu_set_t& processors, Tally& tally,
                           const Send& send) {
  const auto expected = tally.count() + static_cast<std::size_t>(senders * per_sender);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  std::exception_ptr failure;
  std::mutex failing;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([&, sender] {
      keep_to(processors);
      try {
        for (int message = 0; message < per_sender; ++message) send(sender, message);
      } catch (...) {
        const std::lock_guard lock(failing);
        failure = std::current_exception();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  tally.wait_for(expected);
  const std::chrono::duration<double> took = Clock::now() - start;
  return static_cast<double>(senders * per_sender) / took.count();
}

// One place to measure in: a directory on disk, or in memory.
struct Place {
  const char* name;
  std::filesystem::path parent;
  double target_at_16;
};

std::optional<Place> memory_place() {
  struct statfs info {};
  if (::statfs("/dev/shm", &info) != 0 || info.f_type != kTmpfsMagic) return std::nullopt;
  return Place{"tmpfs", "/dev/shm", 0.7};
}

// On disk: beside the benchmark, which a build tree keeps on disk.
Place disk_place() {
  return {"disk", std::filesystem::read_symlink("/proc/self/exe").parent_path(), 0.8};
}

Row measure(const Place& place, int senders, int pairs, const cpu_set_t& processors) {
  // The listener started from here is kept to them as well.
  keep_to(processors);
  // A round is long enough to count, short enough for many interleaved pairs.
  const int per_sender = std::max(8, 32 / senders);
  ScratchDir home(place.parent);
  const Starter starter(home.path());
  std::optional<Listener> listener(std::in_place, starter, home.path());
  // In the same home as the inbox, so that both make their files in the same part of the disk:
  // what a new file costs there depends on what was deleted nearby.
  const ScratchDir drops(home.path());
  Tally dropped;
  const std::string prefix = "m-";
  std::optional<ChangeReader> reader(std::in_place, drops.path(), prefix, 0,
                                     [&dropped](std::string_view) { dropped.add(); });
  int round = 0;
  const auto rates = interleave(
      pairs, {[&] {
                return messages_per_second(senders, per_sender, processors, listener->delivered(),
                                           [&](int, int) {
                                             starter.run({VORN_EXE, "send", "b", "throughput"});
                                           });
              },
              [&] {
                ++round;
                return messages_per_second(
                    senders, per_sender, processors, dropped, [&](int sender, int message) {
                      starter.run({VORN_DROP_EXE, drops.path().string(),
                                   prefix + std::to_string(round) + "-" + std::to_string(sender) +
                                       "-" + std::to_string(message),
                                   "throughput"});
                    });
              }});
  reader.reset();
  listener.reset();
  // The targets are for many senders; with few, the row guards that the listener keeps up
  // (before records were committed in groups, 4 senders on disk got 0.48 of the floor).
  const double target = senders == 16 ? place.target_at_16 : kTargetWithFewSenders;
  return {"senders_" + std::to_string(senders) + "_" + place.name + "_vs_floor",
          median(rates[0]),
          median(rates[1]),
          "msg/s",
          target,
          Better::higher};
}

}  // namespace

std::vector<Row> throughput_rows(int pairs) {
  std::vector<Place> places{disk_place()};
  if (const auto memory = memory_place()) places.push_back(*memory);
  std::vector<Row> rows;
  const auto allowed = allowed_processors();
  for (const auto& place : places) {
    for (const int senders : {1, 4, 16}) {
      rows.push_back(measure(place, senders, pairs, shared_processors(allowed)));
      keep_to(allowed);
      std::fprintf(stderr, "%s: %.0f msg/s against %.0f\n", rows.back().name.c_str(),
                   rows.back().ours, rows.back().anchor);
    }
  }
  return rows;
}

}  // namespace bench
