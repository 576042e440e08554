#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "captured_child.hpp"
#include "child_output_read.hpp"
#include "crash_note.hpp"
#include "platform/crash.hpp"
#include "platform/inherited_process.hpp"
#include "platform/left_processes.hpp"
#include "platform/process.hpp"
#include "platform/process_copy.hpp"
#include "platform/text.hpp"
#include "process_spec.hpp"
#include "text/command_line_quote.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

using win32::Handle;

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_before(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The inherited environment with the ProcessSpec's variables on top, as the double-NUL-terminated
// block that CreateProcessW takes. Windows wants it sorted by name without regard to case:
// https://learn.microsoft.com/windows/win32/procthread/changing-environment-variables
std::wstring environment_block(const ProcessSpec& spec, const std::string& context) {
  const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> strings(
      GetEnvironmentStringsW(), &FreeEnvironmentStringsW);
  if (!strings) throw win32::last_error(context);
  std::vector<std::wstring_view> inherited;
  for (const wchar_t* entry = strings.get(); *entry != L'\0';
       entry += inherited.back().size() + 1) {
    inherited.emplace_back(entry);
  }
  std::vector<std::pair<std::wstring, std::wstring>> overlay;
  overlay.reserve(spec.env.size());
  for (const auto& [name, value] : spec.env) {
    overlay.emplace_back(win32::to_wide(name), win32::to_wide(value));
  }

  std::vector<std::wstring> entries = detail::overlay_environment(inherited, overlay, same_name);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return name_before(detail::entry_name<wchar_t>(a), detail::entry_name<wchar_t>(b));
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  if (entries.empty()) block += L'\0';
  return block;
}

std::wstring command_line(const ProcessSpec& spec, const std::string& context) {
  std::vector<std::string> argv;
  argv.reserve(spec.args.size() + 1);
  argv.push_back(path_to_utf8(spec.program));
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  try {
    return win32::to_wide(text::quote_command_line(argv));
  } catch (const std::invalid_argument& reason) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            context + ": " + reason.what());
  }
}

// One instance, inbound, never shared: each pipe gets a name nobody else can have taken.
std::wstring unique_pipe_name() {
  static std::atomic<std::uint64_t> next{0};
  return L"\\\\.\\pipe\\vorn-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(next.fetch_add(1));
}

/// A pipe for one of a child's standard streams. `ours` is overlapped, so that one thread can
/// wait on both output pipes and on the child at once; `theirs` is an ordinary handle, as a child
/// expects its streams to be. Both start uninheritable: the child's end is handed to that one
/// child through an explicit handle list.
struct Pipe {
  Handle ours;
  Handle theirs;
};

Pipe make_pipe(DWORD direction, const std::string& context) {
  constexpr DWORD kBufferSize = 64 * 1024;
  const std::wstring name = unique_pipe_name();
  Handle ours(CreateNamedPipeW(name.c_str(),
                               direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                               kBufferSize, kBufferSize, 0, nullptr));
  if (!ours) throw win32::last_error(context);
  const DWORD access = direction == PIPE_ACCESS_INBOUND ? GENERIC_WRITE : GENERIC_READ;
  Handle theirs(CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!theirs) throw win32::last_error(context);
  return {std::move(ours), std::move(theirs)};
}

// An inheritable duplicate of one of our standard handles, or none when that stream is closed.
Handle inheritable_copy(DWORD stream, const std::string& context) {
  const HANDLE original = GetStdHandle(stream);
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    throw win32::last_error(context);
  }
  return Handle(copy);
}

/// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST: the only handles the child inherits. Without it, a
/// child started by another thread at the same moment would inherit our pipe ends too, and our
/// readers would wait for that child as well.
/// https://devblogs.microsoft.com/oldnewthing/20111216-00/?p=8873
class InheritList {
 public:
  InheritList(std::vector<HANDLE> handles, const std::string& context)
      : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      throw win32::last_error(context);
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(list_);
      throw win32::error(error, context);
    }
  }
  ~InheritList() { DeleteProcThreadAttributeList(list_); }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  std::vector<HANDLE> handles_;  // the attribute points into it
  std::unique_ptr<std::max_align_t[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
  Handle process;
  Handle thread;
};

// Windows never fails a well-formed CreateProcessW with ERROR_INTERNAL_ERROR. Wine does, now
// and then on a busy machine, when the new process dies while its loader is still setting it
// up: before any of the program's own code has run, so starting it again is safe.
constexpr int kStartAttempts = 5;
bool is_stillborn(DWORD error) noexcept { return error == ERROR_INTERNAL_ERROR; }

/// Starts `spec` with `streams` (inheritable, or null for a closed stream) as its standard
/// input, output and error, passing no other handle. `flags` adds creation flags.
Started spawn(const ProcessSpec& spec, const std::array<HANDLE, 3>& streams, DWORD flags,
              const std::string& context) {
  if (const char* reason = detail::spec_error(spec)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            context + ": " + reason);
  }
  std::wstring line = command_line(spec, context);
  std::wstring environment = environment_block(spec, context);

  std::vector<HANDLE> inherited;
  for (const HANDLE stream : streams) {
    if (stream != nullptr &&
        std::find(inherited.begin(), inherited.end(), stream) == inherited.end()) {
      inherited.push_back(stream);
    }
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0];
  startup.StartupInfo.hStdOutput = streams[1];
  startup.StartupInfo.hStdError = streams[2];
  // An empty list is refused; with nothing to pass, nothing is inherited at all.
  std::unique_ptr<InheritList> inherit_list;
  if (!inherited.empty()) {
    inherit_list = std::make_unique<InheritList>(std::move(inherited), context);
    startup.lpAttributeList = inherit_list->get();
  }

  // The program is named outright rather than found by splitting the command line, so a path
  // with spaces can never start some other program.
  PROCESS_INFORMATION info{};
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(spec.program.c_str(), line.data(), nullptr, nullptr, inherit_list != nullptr,
                       flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment.data(), nullptr, &startup.StartupInfo, &info)) {
      return {Handle(info.hProcess), Handle(info.hThread)};
    }
    const DWORD error = GetLastError();
    if (!is_stillborn(error) || attempt == kStartAttempts) throw win32::error(error, context);
    Sleep(10 * attempt);
  }
}

DWORD wait_for_exit(HANDLE process, const std::string& context) {
  if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) throw win32::last_error(context);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) throw win32::last_error(context);
  return code;
}

// A job for one child and all it starts. `limits` are JOB_OBJECT_LIMIT_* flags.
Handle make_job(DWORD limits, const std::string& context) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) throw win32::last_error(context);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
  information.BasicLimitInformation.LimitFlags = limits;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &information,
                               sizeof information)) {
    throw win32::last_error(context);
  }
  return job;
}

// Lets a child started with CREATE_SUSPENDED run, once inside each of `jobs` (outermost first;
// null ones skipped), so that nothing it starts can escape them. Each job is nested in the one
// before: a process may join a job below those it is in, never one beside them.
void resume_in_jobs(std::initializer_list<HANDLE> jobs, Started& child,
                    const std::string& context) {
  const auto joined = [&](HANDLE job) {
    return job == nullptr || AssignProcessToJobObject(job, child.process.get());
  };
  if (!std::all_of(jobs.begin(), jobs.end(), joined) ||
      ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(child.process.get(), 1);
    throw win32::error(error, context);
  }
  child.thread.reset();
}

// The job that adopt_orphans makes, once: null before. Never closed, so that the system closes
// it as this process ends, however that happens, and its kill-on-close ends everything in it.
std::atomic<HANDLE> children_job{nullptr};

// The processes still running in `job`.
std::vector<std::uint32_t> job_members(HANDLE job) {
  constexpr DWORD kMost = 256;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[kMost];
  } ids{};
  ids.list.NumberOfAssignedProcesses = kMost;
  std::vector<std::uint32_t> members;
  if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
      members.push_back(static_cast<std::uint32_t>(ids.list.ProcessIdList[i]));
    }
  }
  return members;
}

/// Our end of a child's output pipe, read without blocking: while the pipe is open, a read is
/// pending, and event() fires when it completes. Stays where it is: the system writes into it.
class OutputPipe {
 public:
  explicit OutputPipe(const std::string& context) : pipe_(make_pipe(PIPE_ACCESS_INBOUND, context)) {
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) throw win32::last_error(context);
    overlapped_.hEvent = event_.get();
    buffer_ = std::make_unique<char[]>(kChunk);
  }
  ~OutputPipe() { close(); }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  HANDLE child_end() const noexcept { return pipe_.theirs.get(); }
  /// Only the child may keep the write end, or the output would never reach its end.
  void close_child_end() noexcept { pipe_.theirs.reset(); }

  bool open() const noexcept { return static_cast<bool>(pipe_.ours); }
  /// Stops reading, with `why` recorded in `error` when the pipe was still open.
  void stop(std::error_code why, std::error_code& error) noexcept {
    if (open()) error = why;
    close();
  }
  bool pending() const noexcept { return pending_; }
  HANDLE event() const noexcept { return event_.get(); }

  /// Appends what can be read at once to `sink` and leaves a read pending, unless the pipe
  /// closes on the way; a failure that closes it goes to `error`.
  void read(std::string& sink, std::error_code& error) noexcept {
    if (pending_ && HasOverlappedIoCompleted(&overlapped_)) take_result(sink, error);
    while (open() && !pending_) {
      if (detail::read_child_output(pipe_.ours.get(), buffer_.get(), kChunk, nullptr,
                                    &overlapped_)) {
        take_result(sink, error);
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        take_failure(GetLastError(), error);
      }
    }
  }

 private:
  static constexpr DWORD kChunk = 64 * 1024;

  void take_result(std::string& sink, std::error_code& error) noexcept {
    pending_ = false;
    DWORD got = 0;
    if (!GetOverlappedResult(pipe_.ours.get(), &overlapped_, &got, FALSE)) {
      take_failure(GetLastError(), error);
      return;
    }
    try {
      sink.append(buffer_.get(), got);
    } catch (const std::bad_alloc&) {
      take_failure(ERROR_NOT_ENOUGH_MEMORY, error);
    }
  }

  // A broken pipe is the end: every writer has closed its end. Any other failure is recorded,
  // the capture kept, and closing the pipe lets a still-writing child fail instead of stall.
  void take_failure(DWORD failure, std::error_code& error) noexcept {
    if (failure != ERROR_BROKEN_PIPE) error = win32::make_error(failure);
    close();
  }

  void close() noexcept {
    if (pending_) {
      DWORD got = 0;
      CancelIoEx(pipe_.ours.get(), &overlapped_);
      GetOverlappedResult(pipe_.ours.get(), &overlapped_, &got, TRUE);
      pending_ = false;
    }
    pipe_.ours.reset();
  }

  Pipe pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  std::unique_ptr<char[]> buffer_;
  bool pending_ = false;
};

}  // namespace

struct detail::CapturedChild::State {
  State(const ProcessSpec& spec, const std::string& context)
      : spec(spec),
        input(make_pipe(PIPE_ACCESS_OUTBOUND, context)),
        output(context),
        errors(context),
        // No kill-on-close: what the child leaves running after its output closed is not ours
        // to end.
        job(make_job(0, context)) {}

  const ProcessSpec& spec;
  Pipe input;
  OutputPipe output;
  OutputPipe errors;
  Handle job;
  Handle process;
  bool exited = false;
};

detail::CapturedChild::CapturedChild(const ProcessSpec& spec, const std::string& context)
    : state_(std::make_unique<State>(spec, context)) {}

detail::CapturedChild::~CapturedChild() = default;

void detail::CapturedChild::start(const std::string& context) {
  State& s = *state_;
  const std::array<HANDLE, 3> streams{s.input.theirs.get(), s.output.child_end(),
                                      s.errors.child_end()};
  for (const HANDLE end : streams) {
    if (!SetHandleInformation(end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw win32::last_error(context);
    }
  }
  Started child = spawn(s.spec, streams, CREATE_SUSPENDED, context);
  resume_in_jobs({children_job.load(), s.job.get()}, child, context);
  s.process = std::move(child.process);
  // Input is closed unwritten, so the child reads end of input at once.
  s.input = {};
  s.output.close_child_end();
  s.errors.close_child_end();
}

std::uint32_t detail::CapturedChild::pid() const noexcept {
  return static_cast<std::uint32_t>(GetProcessId(state_->process.get()));
}

std::function<void()> detail::CapturedChild::ender() const {
  return [job = state_->job.get()] { TerminateJobObject(job, 1); };
}

// A console control event goes to every process of the console or of a process group, never
// to one child alone.
std::function<void()> detail::CapturedChild::interrupter() const { return {}; }

std::vector<std::uint32_t> detail::CapturedChild::members() const {
  return job_members(state_->job.get());
}

void detail::CapturedChild::pump(ProcessResult& result,
                                 std::optional<std::chrono::milliseconds> limit) {
  State& s = *state_;
  const auto read_both = [&] {
    s.output.read(result.stdout_bytes, result.stdout_error);
    s.errors.read(result.stderr_bytes, result.stderr_error);
  };
  read_both();
  std::array<HANDLE, 3> waited{};
  DWORD count = 0;
  if (s.output.pending()) waited[count++] = s.output.event();
  if (s.errors.pending()) waited[count++] = s.errors.event();
  if (!s.exited) waited[count++] = s.process.get();
  if (count == 0) return;
  const DWORD timeout = limit ? static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                                    limit->count(), 0, INFINITE - 1))
                              : INFINITE;
  const DWORD woke = WaitForMultipleObjects(count, waited.data(), FALSE, timeout);
  if (woke == WAIT_FAILED) throw win32::last_error("wait for output");
  // The lowest signalled handle wins the wait; reading both streams after any wake keeps a
  // busy output from starving the other stream.
  if (woke == WAIT_TIMEOUT) return;
  if (waited[woke - WAIT_OBJECT_0] == s.process.get()) s.exited = true;
  read_both();
}

void detail::CapturedChild::stop_reading(ProcessResult& result, std::error_code error) noexcept {
  state_->output.stop(error, result.stdout_error);
  state_->errors.stop(error, result.stderr_error);
}

bool detail::CapturedChild::output_open() const noexcept {
  return state_->output.open() || state_->errors.open();
}

bool detail::CapturedChild::exited() const noexcept { return state_->exited; }

ProcessEnd detail::CapturedChild::reap(const std::string& context) {
  return {static_cast<std::int32_t>(wait_for_exit(state_->process.get(), context)), 0};
}

namespace {

// The job of the child that runs in our place, for end_child_in_our_place; guarded by the mutex.
std::mutex our_place_mutex;
HANDLE our_place_job = nullptr;

// Names the job as the one of the child in our place while it lives.
class OurPlaceJob {
 public:
  explicit OurPlaceJob(HANDLE job) {
    const std::lock_guard lock(our_place_mutex);
    our_place_job = job;
  }
  ~OurPlaceJob() {
    const std::lock_guard lock(our_place_mutex);
    our_place_job = nullptr;
  }
  OurPlaceJob(const OurPlaceJob&) = delete;
  OurPlaceJob& operator=(const OurPlaceJob&) = delete;
};

}  // namespace

void end_child_in_our_place() noexcept {
  const std::lock_guard lock(our_place_mutex);
  if (our_place_job != nullptr) TerminateJobObject(our_place_job, 1);
}

WaitForChild start_in_our_place(const ProcessSpec& spec) {
  std::fflush(nullptr);
  const std::string context = detail::spawn_context(spec);
  // Kept until the wait is gone: the naming ends before the job, whose end ends the child.
  struct Running {
    Handle job;
    std::optional<OurPlaceJob> naming;
    Handle process;
    std::string wait_context;
  };
  auto running = std::make_shared<Running>();
  // The child, and whatever it starts, goes when this process goes, however that happens.
  running->job = make_job(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, context);
  running->naming.emplace(running->job.get());
  Started child;
  {
    const std::array streams{inheritable_copy(STD_INPUT_HANDLE, context),
                             inheritable_copy(STD_OUTPUT_HANDLE, context),
                             inheritable_copy(STD_ERROR_HANDLE, context)};
    child = spawn(spec, {streams[0].get(), streams[1].get(), streams[2].get()}, CREATE_SUSPENDED,
                  context);
  }
  resume_in_jobs({running->job.get()}, child, context);
  running->process = std::move(child.process);
  running->wait_context = detail::wait_context(spec);
  return [running] {
    return ProcessEnd{
        static_cast<std::int32_t>(wait_for_exit(running->process.get(), running->wait_context)), 0};
  };
}

ProcessEnd detail::run_with_our_streams(const ProcessSpec& spec) {
  return start_in_our_place(spec)();
}

// Windows has no fork: the caller starts the program again.
bool can_copy_this_process() { return false; }

std::optional<WaitForChild> start_copy_in_our_place(const std::function<int()>& /*body*/) {
  return std::nullopt;
}

// An unhandled exception ends a process with the exception's code, whose top two bits say
// "error".
std::optional<std::string> crash_description(const ProcessEnd& end) {
  if (!end.exit_code) return std::nullopt;
  const auto code = static_cast<DWORD>(*end.exit_code);
  struct Known {
    DWORD code;
    const char* name;
    const char* meaning;
  };
  static constexpr Known kKnown[] = {
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION", "invalid memory access"},
      {0xC00000FD, "EXCEPTION_STACK_OVERFLOW", "stack overflow"},
      {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN", "fast fail, as abort raises it"},
      {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION", "illegal instruction"},
      {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO", "integer division by zero"},
      {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO", "floating-point division by zero"},
      {0xC0000374, "STATUS_HEAP_CORRUPTION", "heap corruption"},
      {0x80000003, "EXCEPTION_BREAKPOINT", "breakpoint"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  for (const Known& known : kKnown) {
    if (known.code == code)
      return std::string(known.name) + " (" + hex + ", " + known.meaning + ")";
  }
  if ((code & 0xC0000000) != 0xC0000000) return std::nullopt;
  return std::string("unhandled exception ") + hex;
}

namespace {

// What abort() ends the process with in the system's C runtime: a fast fail.
constexpr UINT kAbortCode = 0xC0000409;

LONG WINAPI end_with_unhandled_exception(EXCEPTION_POINTERS* exception) {
  detail::note_crash_if_unowned();
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// First in line for every exception, so that a stack overflow ends the process while the little
// stack left still holds this call; no handler could continue after one anyway.
LONG WINAPI end_on_stack_overflow(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    detail::note_crash_if_unowned();
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void end_as_aborted(int) {
  detail::note_crash_if_unowned();
  TerminateProcess(GetCurrentProcess(), kAbortCode);
}

}  // namespace

void end_quietly_on_crash() noexcept {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  AddVectoredExceptionHandler(1, &end_on_stack_overflow);
  SetUnhandledExceptionFilter(&end_with_unhandled_exception);
  std::signal(SIGABRT, &end_as_aborted);
}

std::error_code hand_over(const ProcessSpec& spec) {
  try {
    ExitProcess(static_cast<UINT>(run_inherited(spec)));
  } catch (const std::system_error& error) {
    return error.code();
  }
}

void end_with_parent() noexcept {}

// Windows has no orphans to adopt: what a child starts stays in the child's jobs. What must end
// with this process is the children and all they started, also when it is killed outright: the
// system closes a killed process's handles, and closing a kill-on-close job's last handle ends
// what is in it. https://learn.microsoft.com/windows/win32/procthread/nested-jobs
void adopt_orphans() noexcept {
  static std::once_flag made;
  std::call_once(made, [] {
    try {
      children_job.store(
          make_job(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, "make the children's job").release());
    } catch (const std::system_error&) {
      // The children then end as they did before, with their own job.
    }
  });
}

bool process_is_running(std::uint32_t pid) noexcept {
  const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to ask
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return true;
  return code == STILL_ACTIVE;
}

}  // namespace platform
