#pragma once
// What the in-process tests of the listener give it and set up for it: a plugin home of its
// own, the listener started in it as `vorn poll` starts one (its loop run once, until it ends or
// on a thread), an output on a C++ stream, and delivery records made by hand.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "vorn/framing.hpp"
#include "vorn/inbox.hpp"
#include "vorn/layout.hpp"
#include "vorn/listener.hpp"
#include "vorn/listener_directory.hpp"
#include "vorn/listener_record.hpp"
#include "vorn/registration.hpp"

namespace vorn_test {

/// The listener "unit" at `paths` started in-process as `vorn poll` starts one: its id taken (the
/// lock), then registered (its directory, inbox and record, then `ready`). Its loop runs when the
/// test says; it is released (`ready` removed, the record marked stopped) when it goes. A test of
/// the registration alone holds one without running the loop. Throws what the lock and the
/// registration throw (vorn::DuplicateListener when the id is held).
class StartedListener {
 public:
  explicit StartedListener(const vorn::ListenerPaths& paths);

  /// Runs the loop with `options` on `out` until it ends; its exit code (see vorn::listen).
  int listen(const vorn::ListenOptions& options, vorn::Output& out,
             const vorn::ListenHooks& hooks = {});

  vorn::Registration& registration() { return registration_; }
  /// The id's lock, for a test that takes the id away as a handoff would.
  vorn::ListenerLock& lock() { return lock_; }

 private:
  const vorn::ListenerPaths& paths_;
  vorn::ListenerLock lock_;
  vorn::Registration registration_;
};

/// The directory of the listener at `paths` held as its listener holds it, the id's lock taken,
/// without a registration or a loop: for a test of one part that writes there. Throws what the
/// lock throws (vorn::DuplicateListener when the id is held).
class HeldDirectory {
 public:
  explicit HeldDirectory(const vorn::ListenerPaths& paths)
      : lock_(vorn::ListenerLock::take(paths)), directory_(paths, lock_) {}

  const vorn::ListenerDirectory& directory() const { return directory_; }

 private:
  vorn::ListenerLock lock_;
  vorn::ListenerDirectory directory_;
};

/// A plugin home of its own, removed with the fixture, with the paths of the listener "unit" in
/// it: nothing of which exists until the test makes it or starts the listener (StartedListener,
/// RunningListener, listen_once). A harness fixture (HARNESS_FIXTURE_TEST), or a local one for
/// each case of a table.
struct ListenerFixture {
  platform::TempDir plugin_home;
  vorn::ListenerPaths paths{plugin_home.path(), "unit"};

  /// The listener record; fails the test when there is none.
  vorn::ListenerRecord record() const;
};

/// The records made ahead in the listener directory, by name.
std::vector<std::string> records_ahead(const vorn::ListenerPaths& paths);

/// An output on a C++ stream, flushed after every write; a stream in a failed state fails it.
class StreamOutput final : public vorn::Output {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}
  std::error_code write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
    return out_ ? std::error_code{} : std::make_error_code(std::errc::io_error);
  }

 private:
  std::ostream& out_;
};

/// What one run of the loop printed and warned (a line each), and its exit code.
struct OnceRun {
  int code = -1;
  std::string out;
  std::string warnings;
};

/// Starts the listener (StartedListener) and runs its loop once (`once`) over what the test put
/// into the inbox.
OnceRun listen_once(ListenerFixture& f, std::chrono::hours retention = vorn::kDefaultRetention);

/// The listener started (StartedListener) with its loop on a thread of its own until stop(),
/// keeping what it printed and warned.
class RunningListener {
 public:
  /// Starts the listener, then its loop; `f` must outlive the listener.
  RunningListener(const ListenerFixture& f, vorn::ListenOptions options);
  ~RunningListener() { stop(); }

  /// Asks the loop to stop and waits for it; again and again.
  void stop();
  // Both once stopped.
  std::string out() const { return out_.str(); }
  const std::string& warnings() const { return warnings_; }
  /// Whether the loop ended by itself; error() is what it threw, if it did.
  bool ended() const { return ended_; }
  const std::string& error() const { return error_; }

 private:
  StartedListener listener_;
  vorn::ListenOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::ostringstream out_;
  std::string warnings_;
  std::string error_;
  std::thread loop_;
};

/// Records `name` as delivered in `record`, as a listener does once it wrote the message out,
/// `ago` before now (a negative `ago`: ahead of the clock).
inline void mark_delivered(const vorn::DeliveredSet& record, const std::string& name,
                           std::filesystem::file_time_type::duration ago = {}) {
  const auto marker = record.marker(name);
  std::filesystem::create_directories(marker.parent_path());
  platform::replace_file(marker, "");
  if (ago != ago.zero()) {
    std::filesystem::last_write_time(marker, std::filesystem::file_time_type::clock::now() - ago);
  }
}

}  // namespace vorn_test
