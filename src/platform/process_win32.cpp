#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "children_registry.hpp"
#include "platform/command_line_quote.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "process_spec.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

using win32::Handle;

std::string spawn_context(const ProcessSpec& spec) { return "spawn " + path_to_utf8(spec.program); }
std::string wait_context(const ProcessSpec& spec) {
  return "wait for " + path_to_utf8(spec.program);
}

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
    return win32::to_wide(quote_command_line(argv));
  } catch (const std::invalid_argument& reason) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            context + ": " + reason.what());
  }
}

struct Pipe {
  Handle read;
  Handle write;
};

// Both ends start uninheritable. The child's end is made inheritable just before the spawn,
// which hands it to that one child through an explicit handle list.
Pipe make_pipe(const std::string& context) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) throw win32::last_error(context);
  return {Handle(read), Handle(write)};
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

// Reads `pipe` to its end into `sink`. A failed read or allocation empties the capture;
// closing the pipe as the thread ends then lets a still-writing child fail instead of stall.
void read_all(HANDLE pipe, std::string& sink) noexcept {
  constexpr std::size_t kChunk = 64 * 1024;
  try {
    std::size_t used = 0;
    for (;;) {
      if (sink.size() - used < kChunk) sink.resize(std::max(2 * sink.size(), used + kChunk));
      DWORD got = 0;
      const DWORD room = static_cast<DWORD>(std::min<std::size_t>(sink.size() - used, 1u << 30));
      if (!ReadFile(pipe, sink.data() + used, room, &got, nullptr)) {
        // A broken pipe is the end: every writer has closed its end.
        if (GetLastError() != ERROR_BROKEN_PIPE) used = 0;
        break;
      }
      used += got;
    }
    sink.resize(used);
  } catch (...) {
    sink.clear();
  }
}

std::jthread start_reader(Handle pipe, std::string& sink, detail::ReadersDone& done) {
  return std::jthread([pipe = std::move(pipe), &sink, &done] {
    read_all(pipe.get(), sink);
    done.arrive();
  });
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

// Lets a child started with CREATE_SUSPENDED run, once inside `job`, so that nothing it
// starts can escape the job.
void resume_in_job(HANDLE job, Started& child, const std::string& context) {
  if (!AssignProcessToJobObject(job, child.process.get()) ||
      ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(child.process.get(), 1);
    throw win32::error(error, context);
  }
  child.thread.reset();
}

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

}  // namespace

ProcessResult run_captured(const ProcessSpec& spec) {
  const std::string context = spawn_context(spec);
  Pipe input = make_pipe(context);
  Pipe output = make_pipe(context);
  Pipe errors = make_pipe(context);
  for (const HANDLE end : {input.read.get(), output.write.get(), errors.write.get()}) {
    if (!SetHandleInformation(end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw win32::last_error(context);
    }
  }
  // The job goes after the registration, so the registry never holds a closed handle. No
  // kill-on-close: what the child leaves running after its output closed is not ours to end.
  const Handle job = make_job(0, context);
  detail::ChildRegistration registration(context);
  Started child = spawn(spec, {input.read.get(), output.write.get(), errors.write.get()},
                        CREATE_SUSPENDED, context);
  resume_in_job(job.get(), child, context);
  registration.attach([job = job.get()] { TerminateJobObject(job, 1); });
  // Only the child may keep the write ends, or the readers would never see the end. Input is
  // closed unwritten, so the child reads end of input at once.
  input = {};
  output.write.reset();
  errors.write.reset();

  ProcessResult result;
  DWORD code;
  detail::ReadersDone readers(2);
  {
    std::jthread output_reader = start_reader(std::move(output.read), result.stdout_bytes, readers);
    std::jthread error_reader = start_reader(std::move(errors.read), result.stderr_bytes, readers);
    code = wait_for_exit(child.process.get(), wait_context(spec));
    detail::notice_lingering_output(readers, path_to_utf8(spec.program),
                                    static_cast<std::uint32_t>(GetProcessId(child.process.get())),
                                    [&job] { return job_members(job.get()); });
  }
  registration.throw_if_ended(wait_context(spec));
  result.exit_code = static_cast<std::int32_t>(code);
  return result;
}

int run_inherited(const ProcessSpec& spec) {
  const std::string context = spawn_context(spec);
  // What we buffered must come out before what the child writes to the same streams.
  std::fflush(nullptr);

  // The child, and whatever it starts, goes when this process goes, however that happens.
  const Handle job = make_job(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, context);

  Started child;
  {
    const std::array streams{inheritable_copy(STD_INPUT_HANDLE, context),
                             inheritable_copy(STD_OUTPUT_HANDLE, context),
                             inheritable_copy(STD_ERROR_HANDLE, context)};
    child = spawn(spec, {streams[0].get(), streams[1].get(), streams[2].get()}, CREATE_SUSPENDED,
                  context);
  }
  resume_in_job(job.get(), child, context);
  return static_cast<int>(wait_for_exit(child.process.get(), wait_context(spec)));
}

std::error_code hand_over(const ProcessSpec& spec) {
  try {
    ExitProcess(static_cast<UINT>(run_inherited(spec)));
  } catch (const std::system_error& error) {
    return error.code();
  }
}

}  // namespace platform
