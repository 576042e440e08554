/*
 * Measures with Windows calls, on top of pthread-based std::thread: it hands on the text of files
 * that change in a watched directory, pins threads, reads a thread's CPU time and finds a child
 * process's peak memory. The watcher keeps one overlapped change request open at a time: the
 * constructor arms the first, and its thread waits for completion, walks the batch, calls the
 * callback and arms the next. The request's buffer and OVERLAPPED belong to the system while it is
 * pending, so the destructor stops the thread, cancels the request and only then closes the
 * handles.
 */
#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/text.hpp"
#include "system_probes.hpp"
#include "text/command_line_quote.hpp"

namespace bench {
namespace {

// Call it before any other system call can replace the thread's last error.
std::system_error last_error(const std::string& context) {
  return {static_cast<int>(::GetLastError()), std::system_category(), context};
}

std::wstring to_wide(std::string_view utf8) { return platform::path_from_utf8(utf8).wstring(); }

// The file's content as it is now; empty when it cannot be opened.
std::string read_whole(const std::filesystem::path& file, std::vector<char>& buffer) {
  // Sharing read, write and delete lets the writer go on writing, renaming or removing the file
  // while it is read here.
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  std::string text;
  if (handle == INVALID_HANDLE_VALUE) return text;
  DWORD got = 0;
  // Ends at zero bytes, the end of the file, or at a failed read, which keeps the text gathered so
  // far.
  while (::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    text.append(buffer.data(), got);
  }
  ::CloseHandle(handle);
  return text;
}

}  // namespace

struct ChangeReader::State {
  std::filesystem::path dir;
  std::wstring prefix;
  std::function<void(std::string_view)> on_file;
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  // Must keep its address while a request is pending, as must `events`; both live in the
  // heap-allocated State for that reason.
  OVERLAPPED overlapped{};
  // DWORD-aligned, as ReadDirectoryChangesW requires.
  alignas(DWORD) char events[64 * 1024];
  std::atomic<bool> stop{false};
  std::thread thread;

  // Asks for the next batch of changes; the system keeps those that come in between.
  bool arm() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    return ::ReadDirectoryChangesW(handle, events, sizeof events, FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                   nullptr, &overlapped, nullptr) != 0;
  }

  void run() {
    std::vector<char> body(64 * 1024);
    while (!stop) {
      if (::WaitForSingleObject(event, 100) != WAIT_OBJECT_0) continue;
      DWORD got = 0;
      // Does not wait, as the event has already signalled completion. A failed or zero-byte result
      // skips the loop, and the next request is armed all the same.
      const bool done = ::GetOverlappedResult(handle, &overlapped, &got, FALSE);
      for (DWORD at = 0; done && at < got;) {
        FILE_NOTIFY_INFORMATION info;
        // Copies only the fixed part in front of the name, whose length varies from entry to
        // entry.
        std::memcpy(&info, events + at, offsetof(FILE_NOTIFY_INFORMATION, FileName));
        // The length is in bytes and the name has no terminator: 10 bytes make 5 characters.
        std::wstring name(info.FileNameLength / sizeof(WCHAR), L'\0');
        std::memcpy(name.data(), events + at + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                    info.FileNameLength);
        // Windows has no "written and closed": a hand-written file is added, then modified.
        if ((info.Action == FILE_ACTION_ADDED || info.Action == FILE_ACTION_RENAMED_NEW_NAME ||
             info.Action == FILE_ACTION_MODIFIED) &&
            name.starts_with(prefix)) {
          on_file(read_whole(dir / name, body));
        }
        // Offsets count from the current entry, and zero marks the last one.
        if (info.NextEntryOffset == 0) break;
        at += info.NextEntryOffset;
      }
      ::ResetEvent(event);
      // Arming reuses `events`, so it has to follow the walk over the batch. If it fails, the
      // thread ends and no more callbacks come; the destructor can still join it.
      if (!arm()) return;
    }
  }
};

ChangeReader::ChangeReader(const std::filesystem::path& dir, std::string_view prefix, unsigned cpu,
                           std::function<void(std::string_view)> on_file)
    : state_(std::make_unique<State>()) {
  state_->dir = dir;
  state_->prefix = to_wide(prefix);
  state_->on_file = std::move(on_file);
  // Opening a directory takes FILE_FLAG_BACKUP_SEMANTICS; FILE_FLAG_OVERLAPPED lets the request
  // run while the thread waits with a timeout.
  state_->handle = ::CreateFileW(
      dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The first request is armed here rather than on the thread, so changes count from the moment
  // the constructor returns, even if the thread is slow to start.
  if (state_->handle == INVALID_HANDLE_VALUE || !state_->event || !state_->arm()) {
    // Taken before the CloseHandle calls, which could change the last error.
    auto error = last_error("watch " + platform::path_to_utf8(dir));
    if (state_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(state_->handle);
    if (state_->event) ::CloseHandle(state_->event);
    throw error;
  }
  state_->thread = std::thread([state = state_.get(), cpu] {
    pin_thread(cpu);
    state->run();
  });
}

ChangeReader::~ChangeReader() {
  state_->stop = true;
  // Joined first, so that no new request can be armed after the cancel below.
  state_->thread.join();
  // The system writes into the buffer until the request is cancelled and done.
  DWORD ignored = 0;
  // Fails when no request is pending any more, and then there is nothing to wait for.
  if (::CancelIoEx(state_->handle, &state_->overlapped)) {
    ::GetOverlappedResult(state_->handle, &state_->overlapped, &ignored, TRUE);
  }
  ::CloseHandle(state_->handle);
  ::CloseHandle(state_->event);
}

// Keeps the mask within the CPUs the process may use: with a process mask of 0b1111 and cpu 1, the
// thread gets 0b0010. Without a cpu it gets the whole process mask back, which undoes an earlier
// pin.
void pin_thread(std::optional<unsigned> cpu) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (std::thread::hardware_concurrency() < 2 ||
      !::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    return;
  }
  ::SetThreadAffinityMask(::GetCurrentThread(), cpu ? process & (DWORD_PTR{1} << *cpu) : process);
}

double thread_cpu_seconds(std::thread& thread) {
  FILETIME created{}, exited{}, kernel{}, user{};
  const auto handle = static_cast<HANDLE>(::pthread_gethandle(thread.native_handle()));
  if (!::GetThreadTimes(handle, &created, &exited, &kernel, &user)) {
    throw last_error("thread cpu time");
  }
  // FILETIME counts units of 100 ns in two 32-bit halves. With 5,000,000 for kernel and 10,000,000
  // for user time, the sum divided by 1e7 is 1.5 seconds.
  const auto ticks = [](FILETIME time) {
    return static_cast<double>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 1e7;
}

// Nothing is flushed here, so on Windows a caller's earlier writes may still be on their way to
// disk when this returns.
void settle_disk() {}

double peak_memory_mib(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::filesystem::path& input) {
  std::vector<std::string> argv = {platform::path_to_utf8(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Windows passes a program one command line instead of an argument array, so the arguments are
  // quoted and joined. The string is not const because CreateProcessW may write into it.
  std::wstring command = to_wide(text::quote_command_line(argv));

  // The inherited block less the names `env` sets (without case, as Windows compares them),
  // then `env`'s settings.
  std::wstring block;
  const auto same_name = [](std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  std::vector<std::pair<std::wstring, std::wstring>> settings;
  for (const auto& [name, value] : env) settings.emplace_back(to_wide(name), to_wide(value));
  wchar_t* const inherited = ::GetEnvironmentStringsW();
  // Entries lie one after another, each ending in a null; an empty entry ends the block.
  for (const wchar_t* entry = inherited; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text = entry;
    // The search starts at 1 because Windows keeps entries whose name itself begins with '=', such
    // as "=C:=C:\dir", whose name is "=C:".
    const auto name = text.substr(0, text.find(L'=', 1));
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || same_name(setting.first, name);
    if (!replaced) block.append(text).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : settings) block.append(name + L"=" + value).push_back(L'\0');
  // The extra null closes the block.
  block.push_back(L'\0');

  // The child can use only handles marked inheritable, and only because CreateProcessW below is
  // told to inherit them.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) throw last_error("open NUL");
  const HANDLE source = input.empty() ? INVALID_HANDLE_VALUE
                                      : ::CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                      &inherit, OPEN_EXISTING, 0, nullptr);
  if (!input.empty() && source == INVALID_HANDLE_VALUE) {
    const auto error = last_error("open " + platform::path_to_utf8(input));
    ::CloseHandle(null);
    throw error;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With this flag all three standard handles come from `startup`, so the ones not redirected are
  // filled in with this process's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.empty() ? ::GetStdHandle(STD_INPUT_HANDLE) : source;
  startup.hStdOutput = null;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const bool started =
      ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
  // Read at once, since closing the handles may replace it.
  const DWORD start_error = ::GetLastError();
  ::CloseHandle(null);
  // The child holds its own inherited copies, so these are closed whether or not it started.
  if (!input.empty()) ::CloseHandle(source);
  if (!started) {
    throw std::system_error(static_cast<int>(start_error), std::system_category(),
                            "spawn " + platform::path_to_utf8(program));
  }
  ::CloseHandle(info.hThread);
  // Windows keeps the peak of an ended process; Wine reads it from the running process only, so
  // it is also read every millisecond while the child runs, and the largest reading counts.
  SIZE_T peak = 0;
  DWORD waited = WAIT_TIMEOUT;
  // Reading after the wait gives at least one attempt even when the child ends within the first
  // millisecond, and one more after its end; the open process handle keeps it available for that.
  do {
    waited = ::WaitForSingleObject(info.hProcess, 1);
    PROCESS_MEMORY_COUNTERS counters{};
    if (::GetProcessMemoryInfo(info.hProcess, &counters, sizeof counters)) {
      peak = std::max(peak, counters.PeakWorkingSetSize);
    }
  } while (waited == WAIT_TIMEOUT);
  DWORD code = 1;
  // A wait that failed also leaves the loop, and it counts as a failed run, like a nonzero exit
  // code.
  const bool ended = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  if (!ended || code != 0) throw std::runtime_error(platform::path_to_utf8(program) + " failed");
  // Bytes to MiB: 52,428,800 gives 50.
  return static_cast<double>(peak) / (1024 * 1024);
}

}  // namespace bench
