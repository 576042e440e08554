// The flow of run_captured and run_inherited, once for both platforms, over the steps that
// captured_child.hpp declares.

#include "platform/process.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "captured_child.hpp"
#include "children_registry.hpp"
#include "platform/children.hpp"
#include "platform/inherited_process.hpp"
#include "platform/process_copy.hpp"
#include "platform/text.hpp"
#include "process_spec.hpp"

namespace platform {
namespace {

// The watch in force on this thread, innermost first.
thread_local const LingeringOutputWatch* current_watch = nullptr;

// Reads on while the child's output is open, for at most `limit`.
void read_for(detail::CapturedChild& child, ProcessResult& result,
              std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (Clock::time_point now = Clock::now(); child.output_open() && now < deadline;
       now = Clock::now()) {
    child.pump(result, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
}

// Called once the child has exited with its output still open: goes on reading for the grace of
// this thread's LingeringOutputWatch, then tells it what still holds the output, if anything,
// and ends that where the watch asks for it.
void notice_if_lingering(detail::CapturedChild& child, ProcessResult& result,
                         const std::string& program) {
  const LingeringOutputWatch* const watch = current_watch;
  if (watch == nullptr) return;
  read_for(child, result, watch->grace());
  if (!child.output_open()) return;
  watch->notice({program, child.pid(), child.members()});
  if (watch->after() == AfterLingering::read_on) return;
  child.ender()();
  read_for(child, result, watch->grace());
  child.stop_reading(result, std::make_error_code(std::errc::timed_out));
}

}  // namespace

LingeringOutputWatch::LingeringOutputWatch(std::chrono::milliseconds grace,
                                           std::function<void(const LingeringOutput&)> notice,
                                           AfterLingering after)
    : grace_(grace), notice_(std::move(notice)), after_(after), outer_(current_watch) {
  current_watch = this;
}

LingeringOutputWatch::~LingeringOutputWatch() { current_watch = outer_; }

ProcessResult run_captured(const ProcessSpec& spec) { return run_captured(spec, {}); }

ProcessResult run_captured(const ProcessSpec& spec, const std::function<void(EndChild)>& started) {
  const detail::ChildNames names{detail::spawn_context(spec), detail::wait_context(spec),
                                 path_to_utf8(spec.program)};
  detail::CapturedChild child(spec, names.start);
  return detail::capture(child, names, started);
}

ProcessResult detail::capture(CapturedChild& child, const ChildNames& names,
                              const std::function<void(EndChild)>& started) {
  // Registered before the start, so that an interruption cannot slip in between, and gone before
  // the child's handles close, so that its ender never acts on a closed one.
  ChildRegistration registration(names.start);
  child.start(names.start);
  registration.attach(child.pid(), child.ender(), child.interrupter());
  // Withdrawn before the child's handles close, however this ends.
  struct Withdraw {
    const std::function<void(EndChild)>& started;
    ~Withdraw() {
      if (started) started({});
    }
  } withdraw{started};
  if (started) started(child.ender());

  ProcessResult result;
  while (!child.exited()) child.pump(result, std::nullopt);
  const ProcessEnd end = child.reap(names.wait);
  result.exit_code = end.exit_code;
  result.signal = end.signal;
  if (child.output_open()) notice_if_lingering(child, result, names.program);
  while (child.output_open()) child.pump(result, std::nullopt);
  registration.throw_if_ended(names.wait);
  return result;
}

ProcessResult run_captured_whole(const ProcessSpec& spec) {
  ProcessResult result = run_captured(spec);
  if (result.stdout_error) {
    throw std::system_error(result.stdout_error, detail::read_context(spec, "output"));
  }
  if (result.stderr_error) {
    throw std::system_error(result.stderr_error, detail::read_context(spec, "error"));
  }
  return result;
}

int run_inherited(const ProcessSpec& spec) {
  // What we buffered must come out before what the child writes to the same streams.
  std::fflush(nullptr);
  const ProcessEnd end = detail::run_with_our_streams(spec);
  return end.exit_code ? *end.exit_code : 128 + end.signal;
}

ProcessEnd run_in_our_place(const ProcessSpec& spec) { return start_in_our_place(spec)(); }

}  // namespace platform
