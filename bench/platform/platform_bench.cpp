// The child-process runner against bare system calls, side by side in one run: blocks of each
// alternate, and the medians are compared.
//   platform_bench [--json]     runs both benchmarks and prints a table (or JSON)
//   platform_bench --flood N    writes N bytes to stdout and stderr at once (the writer child)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSpawns = 1000;
constexpr int kSpawnBlocks = 20;
constexpr std::size_t kFloodBytes = 64 * 1024 * 1024;
constexpr int kFloodRounds = 7;

void check(bool ok, const char* step) {
  if (!ok) throw std::system_error(errno, std::system_category(), step);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) std::exit(1);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void flood(int fd, std::size_t count) {
  const std::string block(64 * 1024, 'x');
  for (std::size_t done = 0; done < count; done += block.size()) {
    write_all(fd, std::string_view(block).substr(0, std::min(block.size(), count - done)));
  }
}

// Reads `fd` to its end and returns how many bytes came; keeps them in `kept` if given.
std::size_t drain(int fd, std::string* kept = nullptr) {
  static thread_local std::vector<char> buffer(64 * 1024);
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) != 0;) {
    if (got < 0 && errno != EINTR) std::exit(1);
    if (got <= 0) continue;
    total += static_cast<std::size_t>(got);
    if (kept != nullptr) kept->append(buffer.data(), static_cast<std::size_t>(got));
  }
  return total;
}

// The anchor: a child started with posix_spawn, stdout and stderr on plain pipes, reaped.
pid_t bare_spawn(const char* const* argv, int out_write, int err_write) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write, 2);
  pid_t pid;
  const int error =
      ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::system_category(), "posix_spawn");
  return pid;
}

void bare_true() {
  int out[2];
  int err[2];
  check(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe2");
  const char* const argv[] = {"/bin/true", nullptr};
  const pid_t pid = bare_spawn(argv, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  drain(out[0]);
  drain(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status;
  check(::waitpid(pid, &status, 0) == pid, "waitpid");
}

// Bytes per second of `cat file` read through a plain pipe, kept in a string or dropped.
double bare_cat(const std::string& file, bool keep) {
  int out[2];
  check(::pipe2(out, O_CLOEXEC) == 0, "pipe2");
  const char* const argv[] = {"/bin/cat", file.c_str(), nullptr};
  const auto start = Clock::now();
  const pid_t pid = bare_spawn(argv, out[1], STDERR_FILENO);
  ::close(out[1]);
  std::string kept;
  const std::size_t bytes = drain(out[0], keep ? &kept : nullptr);
  ::close(out[0]);
  int status;
  check(::waitpid(pid, &status, 0) == pid, "waitpid");
  const std::chrono::duration<double> took = Clock::now() - start;
  return static_cast<double>(bytes) / took.count();
}

double ours_flood(const platform::ProcessSpec& spec) {
  const auto start = Clock::now();
  const auto result = platform::run_captured(spec);
  const std::chrono::duration<double> took = Clock::now() - start;
  const std::size_t bytes = result.stdout_bytes.size() + result.stderr_bytes.size();
  if (bytes != 2 * kFloodBytes) throw std::runtime_error("flood child lost bytes");
  return static_cast<double>(bytes) / took.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Milliseconds per call of `action`, over a block of `count` calls.
double per_call_ms(const std::function<void()>& action, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) action();
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  return took.count() / count;
}

struct Row {
  const char* name;
  double ours;
  double anchor;
  const char* unit;
  double target;
  const char* better;
};

Row spawn_cost() {
  const platform::ProcessSpec spec{"/bin/true", {}, {}};
  const auto ours = [&] { platform::run_captured(spec); };
  std::vector<double> ours_ms;
  std::vector<double> anchor_ms;
  constexpr int kPerBlock = kSpawns / kSpawnBlocks;
  for (int block = 0; block < kSpawnBlocks; ++block) {
    ours_ms.push_back(per_call_ms(ours, kPerBlock));
    anchor_ms.push_back(per_call_ms(bare_true, kPerBlock));
  }
  return {"spawn_capture_true", median(ours_ms), median(anchor_ms), "ms", 1.1, "lower"};
}

// Two rows: against a reader that drops the bytes (the pipe alone), and against one that keeps
// them in a string as any capture must (the pipe plus the memory).
std::vector<Row> capture_throughput() {
  const platform::TempDir dir;
  const std::string file = (dir.path() / "big").string();
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1024 * 1024, 'x');
    for (std::size_t done = 0; done < kFloodBytes; done += block.size()) out << block;
    check(static_cast<bool>(out.flush()), "write the anchor's file");
  }
  const platform::ProcessSpec spec{
      platform::current_executable(), {"--flood", std::to_string(kFloodBytes)}, {}};
  std::vector<double> ours;
  std::vector<double> dropped;
  std::vector<double> kept;
  for (int round = 0; round < kFloodRounds; ++round) {
    ours.push_back(ours_flood(spec));
    dropped.push_back(bare_cat(file, false));
    kept.push_back(bare_cat(file, true));
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  return {
      {"capture_throughput", median(ours) / kMiB, median(dropped) / kMiB, "MiB/s", 0.8, "higher"},
      {"capture_throughput_kept", median(ours) / kMiB, median(kept) / kMiB, "MiB/s", 0.8,
       "higher"}};
}

void print_table(const std::vector<Row>& rows) {
  std::printf("%-24s %12s %12s %-6s %7s %8s\n", "benchmark", "ours", "anchor", "unit", "ratio",
              "target");
  for (const Row& row : rows) {
    const char* bound = std::string_view(row.better) == "lower" ? "<=" : ">=";
    std::printf("%-24s %12.3f %12.3f %-6s %7.3f %5s%.2f\n", row.name, row.ours, row.anchor,
                row.unit, row.ours / row.anchor, bound, row.target);
  }
}

void print_json(const std::vector<Row>& rows) {
  std::printf("{\"benchmarks\":[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    std::printf(
        "%s{\"name\":\"%s\",\"ours\":%.6g,\"anchor\":%.6g,\"unit\":\"%s\",\"ratio\":%.4f,"
        "\"target\":%.2f,\"better\":\"%s\"}",
        i == 0 ? "" : ",", row.name, row.ours, row.anchor, row.unit, row.ours / row.anchor,
        row.target, row.better);
  }
  std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--flood") {
    const std::size_t count = std::stoull(std::string(args[1]));
    std::thread errors(flood, STDERR_FILENO, count);
    flood(STDOUT_FILENO, count);
    errors.join();
    return 0;
  }
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) {
    std::fprintf(stderr, "usage: platform_bench [--json]\n");
    return 2;
  }
  try {
    std::vector<Row> rows = {spawn_cost()};
    for (const Row& row : capture_throughput()) rows.push_back(row);
    json ? print_json(rows) : print_table(rows);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "platform_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
