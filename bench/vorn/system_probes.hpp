#pragma once
// What vorn_bench reads from the system itself, with no layer in between, in one body per
// platform: the bare change reader the listener is compared with, keeping a thread to one
// processor, a thread's CPU time, a child's peak memory.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

/// The listener's anchor: a bare reader on a thread of its own, kept to processor `cpu`, that
/// waits for the system's change notifications on `dir` (inotify on Linux,
/// ReadDirectoryChangesW on Windows) and hands each file renamed into it or written there whose
/// name starts with `prefix` to `on_file`, read whole. A file the system reports while it is
/// still being written (Windows tells of a new file before its bytes) is read as it is then, and
/// again at its next notification. Throws std::system_error when the watch cannot be set up;
/// stops and joins when destroyed.
class ChangeReader {
 public:
  ChangeReader(const std::filesystem::path& dir, std::string_view prefix, unsigned cpu,
               std::function<void(std::string_view)> on_file);
  ~ChangeReader();
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Keeps the calling thread on processor `cpu`, or lets it run on any again when there is none.
/// Does nothing on a machine with one processor, or where the system refuses.
void pin_thread(std::optional<unsigned> cpu);

/// Seconds of CPU (user and system) that `thread` has used so far: pthread_getcpuclockid on
/// POSIX (nanoseconds), GetThreadTimes on Windows (in 100 ns units, but as fine as the system
/// counts: Wine counts in clock ticks, 10 ms). Throws std::system_error.
double thread_cpu_seconds(std::thread& thread);

/// Pushes what was written so far to disk, so that its writeback does not fall into what is
/// timed next: sync() on POSIX; nothing on Windows, where flushing a volume takes an
/// administrator.
void settle_disk();

/// Runs `program` with `args` and `env` set on top of this process's environment, its standard
/// output to the null device and its standard input from `input` (when not empty), waits for it and
/// returns its peak memory in MiB: on POSIX its own maximum resident set, which a small process
/// between (vorn_bench_peak) takes from wait4, since a child starts with its parent's; on Windows
/// PeakWorkingSetSize, read while it runs too (Wine gives none once it has ended), so under Wine a
/// peak in its last millisecond may be missed. Throws std::runtime_error when it cannot be started
/// or exits other than with 0.
double peak_memory_mib(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::filesystem::path& input = {});

}  // namespace bench
