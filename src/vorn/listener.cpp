#include "vorn/listener.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/file.hpp"
#include "platform/text.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/inbox.hpp"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// How often the loop looks for news: short enough that a message shows within a few tens of
// milliseconds, and only a stat call when nothing changed.
constexpr auto kTick = 10ms;
// A directory's time stamp ticks coarsely; while it is this fresh, a second change may hide
// behind an unchanged stamp, so the inbox is read anyway.
constexpr auto kFreshChange = 100ms;
// The inbox is read at least this often, whatever its time stamp says.
constexpr auto kRescan = 1s;

// Decides when the inbox must be read again.
class InboxWatch {
 public:
  explicit InboxWatch(std::filesystem::path inbox) : inbox_(std::move(inbox)) {}

  bool should_scan(std::chrono::steady_clock::time_point now) {
    std::error_code unreadable;
    const auto stamp = std::filesystem::last_write_time(inbox_, unreadable);
    const bool fresh = !unreadable && std::chrono::file_clock::now() - stamp < kFreshChange;
    const bool scan = unreadable || fresh || stamp != last_stamp_ || now - last_scan_ >= kRescan;
    if (scan) {
      last_stamp_ = stamp;
      last_scan_ = now;
    }
    return scan;
  }

 private:
  std::filesystem::path inbox_;
  std::filesystem::file_time_type last_stamp_{};
  std::chrono::steady_clock::time_point last_scan_{};
};

}  // namespace

void write_message_frame(std::ostream& out, std::string_view name, std::string_view body) {
  out << "MESSAGE " << name << ' ' << body.size() << '\n';
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out << '\n' << std::flush;
}

int listen(const ListenerPaths& paths, Registration& registration, const ListenOptions& options,
           std::ostream& out, const ListenHooks& hooks) {
  using Clock = std::chrono::steady_clock;
  DeliveredSet delivered(paths.delivered);
  InboxWatch watch(paths.inbox);
  auto next_pulse = Clock::now() + options.pulse_interval;
  for (;;) {
    if (hooks.stop_requested && hooks.stop_requested()) return kExitOk;
    const auto now = Clock::now();
    if (watch.should_scan(now)) {
      bool delivered_any = false;
      for (const auto& name : delivered.undelivered(paths.inbox)) {
        // A message that cannot be read now stays undelivered and is tried again later.
        const auto body = platform::read_file(paths.inbox / platform::path_from_utf8(name));
        if (!body) continue;
        write_message_frame(out, name, body.bytes);
        if (!out) return kExitError;
        // Only now: a message is recorded once it is out, so none is ever lost.
        delivered.mark(name);
        delivered_any = true;
      }
      if (options.once && delivered_any) return kExitOk;
    }
    if (now >= next_pulse) {
      registration.heartbeat();
      if (options.psyche) {
        out << "PULSE_TRIGGER\n" << std::flush;
        if (!out) return kExitError;
      }
      if (hooks.on_pulse) {
        if (const auto code = hooks.on_pulse()) return *code;
      }
      if (options.once) return kExitOk;
      next_pulse = now + options.pulse_interval;
    }
    const auto until_pulse = std::max(Clock::duration::zero(), next_pulse - Clock::now());
    std::this_thread::sleep_for(std::min<Clock::duration>(kTick, until_pulse));
  }
}

}  // namespace vorn
