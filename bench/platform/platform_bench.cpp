// The child-process runner against bare system calls, side by side in one run: blocks of each
// alternate, and the medians are compared.
//   platform_bench [--json] [--quick | --rounds N]
//                               runs both benchmarks and prints a table (or JSON); a round is
//                               50 spawns of each, and every third round one capture of each
//                               (POSIX only: Windows has no cat to compare with)
//   platform_bench --flood N    writes N bytes to stdout and stderr at once (the writer child)
//   platform_bench --true       exits at once (the spawned child on Windows)

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSpawnsPerRound = 50;
constexpr int kRounds = 20;  // 1,000 spawns
constexpr int kQuickRounds = 6;

// Milliseconds per call of `action`, over a block of `count` calls.
double per_call_ms(const std::function<void()>& action, int count) {
  return bench::time_ms([&] {
           for (int i = 0; i < count; ++i) action();
         }) /
         count;
}

#ifdef _WIN32
void check(bool ok, const char* step) {
  if (!ok) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), step);
}

void drain(HANDLE pipe) {
  static thread_local std::vector<char> buffer(64 * 1024);
  DWORD got = 0;
  while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
  }
}

// The anchor: this program started with --true by CreateProcessW, stdout and stderr on plain
// anonymous pipes, read to their end and waited for.
void bare_true() {
  static const std::wstring program = platform::current_executable().wstring();
  static const std::wstring line = L"\"" + program + L"\" --true";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  check(CreatePipe(&out_read, &out_write, &inherit, 0) &&
            CreatePipe(&err_read, &err_write, &inherit, 0),
        "CreatePipe");
  check(SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0) &&
            SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0),
        "SetHandleInformation");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  std::wstring command = line;
  check(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info),
        "CreateProcessW");
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(info.hThread);
  drain(out_read);
  drain(err_read);
  check(WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0, "WaitForSingleObject");
  CloseHandle(info.hProcess);
  CloseHandle(out_read);
  CloseHandle(err_read);
}

platform::ProcessSpec true_spec() { return {platform::current_executable(), {"--true"}, {}}; }
#else
constexpr std::size_t kFloodBytes = 64 * 1024 * 1024;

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

platform::ProcessSpec true_spec() { return {"/bin/true", {}, {}}; }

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
  const auto result = platform::run_captured_whole(spec);
  const std::chrono::duration<double> took = Clock::now() - start;
  const std::size_t bytes = result.stdout_bytes.size() + result.stderr_bytes.size();
  if (bytes != 2 * kFloodBytes) throw std::runtime_error("flood child lost bytes");
  return static_cast<double>(bytes) / took.count();
}

// Two rows: against a reader that drops the bytes (the pipe alone), and against one that keeps
// them in a string as any capture must (the pipe plus the memory).
std::vector<bench::Row> capture_throughput(int rounds) {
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
  const auto bytes_per_second = bench::interleave(
      rounds, {[&] { return ours_flood(spec); }, [&] { return bare_cat(file, false); },
               [&] { return bare_cat(file, true); }});
  constexpr double kMiB = 1024.0 * 1024.0;
  const double ours = bench::median(bytes_per_second[0]) / kMiB;
  return {{"capture_throughput", ours, bench::median(bytes_per_second[1]) / kMiB, "MiB/s", 0.8,
           bench::Better::higher},
          {"capture_throughput_kept", ours, bench::median(bytes_per_second[2]) / kMiB, "MiB/s", 0.8,
           bench::Better::higher}};
}

#endif

bench::Row spawn_cost(int rounds) {
  const platform::ProcessSpec spec = true_spec();
  const auto ours = [&] { platform::run_captured(spec); };
  const auto ms =
      bench::interleave(rounds, {[&] { return per_call_ms(ours, kSpawnsPerRound); },
                                 [] { return per_call_ms(bare_true, kSpawnsPerRound); }});
  return {"spawn_capture_true", bench::median(ms[0]), bench::median(ms[1]), "ms", 1.05,
          bench::Better::lower};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view{argv[1]} == "--true") return 0;
#ifdef _WIN32
  return bench::run_driver(argc, argv, {"platform_bench", kRounds, kQuickRounds},
                           [](int rounds) { return std::vector<bench::Row>{spawn_cost(rounds)}; });
#else
  if (argc == 3 && std::string_view{argv[1]} == "--flood") {
    const std::size_t count = std::stoull(argv[2]);
    std::thread errors(flood, STDERR_FILENO, count);
    flood(STDOUT_FILENO, count);
    errors.join();
    return 0;
  }
  return bench::run_driver(argc, argv, {"platform_bench", kRounds, kQuickRounds}, [](int rounds) {
    std::vector<bench::Row> rows = {spawn_cost(rounds)};
    // A capture moves 128 MiB: a third as many rounds of it keep the run short.
    for (bench::Row& row : capture_throughput((rounds + 2) / 3)) rows.push_back(std::move(row));
    return rows;
  });
#endif
}
