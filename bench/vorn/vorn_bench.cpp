// vorn_bench: times the messenger side by side with its anchors, interleaved, and prints the
// medians as a table or, with --json, as {"benchmarks":[...]}.
// Usage: vorn_bench [--json] [--quick | --rounds N] [--history N,...]
//                   [--throughput-only | --scale-only]
// The listener at scale runs in-process beside a bare reader of the system's change
// notifications (the anchor), both watching the same inbox, over an empty history and over
// 100,000 and 1,000,000 delivered messages (--quick: 100,000 only; --history chooses), seeded
// directly on disk as delivered two days ago, and over 100,000 delivered within the hour, which
// stay in the inbox for the retention.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
#include "system_probes.hpp"
#include "throughput.hpp"
#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener.hpp"
#include "vorn/post.hpp"
#include "vorn/registration.hpp"
#include "vorn/undelivered_count.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr double kDeliveryBudgetMs = 50;
// What `list` may take over a busy day's history in the inbox, when not within 3x an empty one.
constexpr double kListBudgetMs = 15;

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
  auto result = platform::run_captured_whole({program, std::move(args), std::move(env)});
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

// The anchor's messages: renamed into the inbox like ours, under a name the listener passes
// over as a sender's temporary file.
constexpr std::string_view kAnchorPrefix = ".tmp-anchor-";

// Makes `file` hold `text` plainly: no temporary name, no flush to disk.
void write_plain(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("write " + platform::path_to_utf8(file));
}

// When the seeded history was delivered: past the retention, so that the first start moves it
// into the archive, or within it, so that it stays in the inbox (a busy day).
enum class Delivered { two_days_ago, within_the_hour };

// Delivered messages as a listener that ran for a long time leaves them: in the inbox, each
// with its delivery marker.
void seed_history(const vorn::ListenerPaths& paths, std::size_t count, Delivered when) {
  std::filesystem::create_directories(paths.inbox);
  std::filesystem::create_directories(paths.delivered);
  const auto sent = std::chrono::system_clock::now() - std::chrono::hours{24 * 30};
  const auto delivered =
      std::filesystem::file_time_type::clock::now() -
      (when == Delivered::two_days_ago ? std::chrono::minutes{48 * 60} : std::chrono::minutes{30});
  for (std::size_t i = 0; i < count; ++i) {
    const auto name = vorn::new_message_name(sent + std::chrono::microseconds{i});
    write_plain(paths.inbox / name, "history");
    write_plain(paths.delivered / name, "");
    std::filesystem::last_write_time(paths.delivered / name, delivered);
  }
}

// Writes `text` as `send` does (without its flush to disk) and renames it to `file`; returns
// the milliseconds from the rename until a frame holding it arrived.
double time_arrival(const std::filesystem::path& file, const std::string& text,
                    Arrivals& arrivals) {
  const auto temp = file.parent_path() / ".tmp-bench";
  write_plain(temp, text);
  // `send` flushes the file to disk here, which takes milliseconds: by the time it renames, the
  // watchers have long seen the temporary file's own events.
  std::this_thread::sleep_for(2ms);
  const auto sent = Clock::now();
  std::filesystem::rename(temp, file);
  const auto arrived = arrivals.wait_for(text);
  std::this_thread::sleep_for(5ms);
  return std::chrono::duration<double, std::milli>(arrived - sent).count();
}

// Waits until the listener wrote its summary of what waits after `after`, for at most a minute.
void wait_for_summary(const vorn::ListenerPaths& paths, std::filesystem::file_time_type after) {
  const auto give_up = Clock::now() + 60s;
  for (;;) {
    std::error_code missing;
    const auto written =
        std::filesystem::last_write_time(vorn::undelivered_summary_path(paths), missing);
    if ((!missing && written > after) || Clock::now() >= give_up) return;
    std::this_thread::sleep_for(20ms);
  }
}

struct Scale {
  double delivery_ms = 0;
  double anchor_ms = 0;
  double idle_cpu_percent = 0;
  double list_ms = 0;
  double first_start_ms = 0;
  double start_ms = 0;
};

// One history size: the first start of `poll` (which moves a history past the retention into
// the archive), send-to-delivery against the anchor, idle CPU, `vorn list` beside the listener
// once it fell still, and a later start, after that listener stopped.
Scale measure_scale(std::size_t history, int rounds, Delivered when = Delivered::two_days_ago) {
  BenchHome home;
  const vorn::ListenerPaths paths(home.dir.path() / ".zembra", "bench");
  seed_history(paths, history, when);
  const std::vector<std::string> start = {"poll", "bench", "listen", "--once", "--pulse-interval",
                                          "0.001"};
  Scale scale;
  scale.first_start_ms = time_run(VORN_EXE, start, home.env());
  // The seeding and the first start's move leave the disk a long writeback; it is theirs, not
  // the deliveries' that follow.
  bench::settle_disk();

  Arrivals arrivals;
  TimedOutput output(arrivals);
  std::atomic<bool> stop{false};
  std::optional<vorn::ListenerLock> lock(vorn::ListenerLock::take(paths));
  std::optional<vorn::Registration> registration(std::in_place, paths, "bench", *lock, false);
  std::thread listener([&] {
    bench::pin_thread(1);
    vorn::listen(paths, *registration, {.pulse_interval = 3600s}, output,
                 {[&] { return stop.load(); }, {}, {}});
  });
  std::vector<double> ours;
  std::vector<double> anchor;
  {
    // Both watch the inbox, and each message is for one of them, in alternate turns: each is
    // timed alone, not racing the other for the two cores, over the same rename into the same
    // directory (which costs more in one that once held a long history).
    Arrivals bare;
    bench::ChangeReader reader(paths.inbox, kAnchorPrefix, 1,
                               [&bare](std::string_view text) { bare.record(text); });
    bench::pin_thread(0);
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < rounds; ++i) {
      const auto text = "ping " + std::to_string(i) + " of " + std::to_string(history);
      ours.push_back(time_arrival(
          paths.inbox / vorn::new_message_name(std::chrono::system_clock::now()), text, arrivals));
      const auto anchors = paths.inbox / (std::string{kAnchorPrefix} + std::to_string(i));
      anchor.push_back(time_arrival(anchors, text, bare));
      std::filesystem::remove(anchors);
    }
    bench::pin_thread(std::nullopt);
  }
  scale.delivery_ms = bench::median(ours);
  scale.anchor_ms = bench::median(anchor);

  // Once its inbox fell still for a second, the listener counts what waits once, for the
  // summary `list` reads; the idle figure is of the quiet that follows.
  const auto still = Clock::now();
  wait_for_summary(paths, std::filesystem::file_time_type::clock::now());
  std::fprintf(stderr, "scale %zu: the summary came %.0f ms after the last delivery\n", history,
               millis_since(still));
  const auto idle = rounds >= 400 ? 10s : 3s;
  const double before = bench::thread_cpu_seconds(listener);
  std::this_thread::sleep_for(idle);
  scale.idle_cpu_percent = 100 * (bench::thread_cpu_seconds(listener) - before) /
                           std::chrono::duration<double>(idle).count();

  std::vector<double> lists;
  for (int i = 0; i < std::max(5, rounds / 8); ++i)
    lists.push_back(time_run(VORN_EXE, {"list"}, home.env()));
  scale.list_ms = bench::median(lists);
  stop = true;
  listener.join();
  registration.reset();
  lock.reset();
  // A later start is one after a listener that ran until it fell still, as a long-running one
  // does before it is stopped.
  std::vector<double> starts;
  for (int i = 0; i < std::max(3, rounds / 16); ++i)
    starts.push_back(time_run(VORN_EXE, start, home.env()));
  scale.start_ms = bench::median(starts);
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
  return bench::peak_memory_mib(
      VORN_EXE, {"poll", "mem", "listen", "--once", "--pulse-interval", "600"}, home.env());
}

// The peak memory, in MiB, of `vorn send mem -` reading a message of `size` bytes from its
// standard input.
double send_peak_mib(std::size_t size) {
  BenchHome home;
  const vorn::ListenerPaths paths(home.dir.path() / ".zembra", "mem");
  std::filesystem::create_directories(paths.inbox);
  const auto input = home.dir.path() / "message";
  {
    std::ofstream out(input, std::ios::binary);
    const std::string piece(1 << 20, 'x');
    for (std::size_t left = size; left > 0; left -= std::min(left, piece.size())) {
      out.write(piece.data(), static_cast<std::streamsize>(std::min(left, piece.size())));
    }
    if (!out.flush()) throw std::runtime_error("write " + input.string());
  }
  return bench::peak_memory_mib(VORN_EXE, {"send", "mem", "-"}, home.env(), input);
}

// A row name's part for a history size: "100k", "1m", or the number itself.
std::string size_label(std::size_t size) {
  if (size % 1'000'000 == 0) return std::to_string(size / 1'000'000) + "m";
  if (size % 1'000 == 0) return std::to_string(size / 1'000) + "k";
  return std::to_string(size);
}

// Sizes of history, comma-separated, as --history takes them.
std::vector<std::size_t> parse_sizes(std::string_view text) {
  std::vector<std::size_t> sizes;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find(',', start), text.size());
    const auto part = text.substr(start, end - start);
    std::size_t size = 0;
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), size);
    if (error != std::errc{} || stop != part.data() + part.size() || size == 0) {
      throw std::runtime_error("--history takes sizes from 1, comma-separated, got '" +
                               std::string{text} + "'");
    }
    sizes.push_back(size);
    start = end + 1;
  }
  return sizes;
}

std::vector<bench::Row> at_scale(int rounds, const std::vector<std::size_t>& sizes) {
  std::vector<bench::Row> rows;
  const auto empty = measure_scale(0, rounds);
  rows.push_back({"delivery_empty_vs_inotify", empty.delivery_ms, empty.anchor_ms, "ms", 1.5,
                  bench::Better::lower});
  rows.push_back(
      {"delivery_empty_budget", empty.delivery_ms, 1.5, "ms", 1.0, bench::Better::lower});
  rows.push_back(
      {"idle_cpu_empty", empty.idle_cpu_percent, 0.1, "%core", 1.0, bench::Better::lower});
  for (const auto size : sizes) {
    const auto label = size_label(size);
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
  // A busy day: the history stays in the inbox, and start-up and `list` read it there.
  const auto recent = measure_scale(100'000, rounds, Delivered::within_the_hour);
  rows.push_back({"start_100k_in_retention_vs_empty", recent.start_ms, empty.start_ms, "ms", 1.3,
                  bench::Better::lower});
  rows.push_back({"list_100k_in_retention_vs_empty", recent.list_ms, empty.list_ms, "ms", 3.0,
                  bench::Better::lower});
  rows.push_back({"list_100k_in_retention_budget", recent.list_ms, kListBudgetMs, "ms", 1.0,
                  bench::Better::lower});
  const double small = poll_peak_mib(16);
  const double large = poll_peak_mib(64u << 20);
  std::fprintf(stderr, "poll peak memory: %.1f MiB for 16 bytes, %.1f MiB for 64 MiB\n", small,
               large);
  rows.push_back(
      {"poll_peak_64mib_vs_empty_plus_4mib", large, small + 4, "MiB", 1.0, bench::Better::lower});
  const double sent_small = send_peak_mib(16);
  const double sent_large = send_peak_mib(64u << 20);
  std::fprintf(stderr, "send peak memory: %.1f MiB for 16 bytes, %.1f MiB for 64 MiB\n", sent_small,
               sent_large);
  rows.push_back({"send_peak_64mib_vs_empty_plus_4mib", sent_large, sent_small + 4, "MiB", 1.0,
                  bench::Better::lower});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  bool throughput_only = false;
  bool scale_only = false;
  const bench::Driver driver{
      "vorn_bench",
      100,
      20,
      {{"--history", "", "N,...",
        "delivered messages of history to run the listener over besides an empty inbox "
        "(default: 100000,1000000; with --quick or fewer rounds: 100000)",
        [&sizes](std::string_view value) { sizes = parse_sizes(value); }},
       {"--throughput-only", "", "", "only the rows of concurrent senders",
        [&throughput_only](std::string_view) { throughput_only = true; }},
       {"--scale-only", "", "", "only the rows of the listener at scale",
        [&scale_only](std::string_view) { scale_only = true; }}}};
  return bench::run_driver(argc, argv, driver, [&](int rounds) {
    if (sizes.empty()) {
      sizes = rounds < 100 ? std::vector<std::size_t>{100'000}
                           : std::vector<std::size_t>{100'000, 1'000'000};
    }
    std::vector<bench::Row> rows;
    if (!scale_only) {
      // Ratios over 30 interleaved pairs at the least.
      rows = bench::throughput_rows(std::max(30, rounds / 2));
      if (throughput_only) return rows;
      rows.push_back(startup(rounds));
      rows.push_back(delivery(std::max(1, rounds / 4)));
    }
    for (auto& row : at_scale(std::max(100, rounds * 4), sizes)) rows.push_back(std::move(row));
    return rows;
  });
}
