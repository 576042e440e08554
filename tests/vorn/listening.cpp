/*
 * Runs the listener inside the test process, either once to its end on the calling thread or on a
 * thread of its own until stop(). Both ways go through StartedListener, which takes the id's lock
 * before it registers and then hands that registration to vorn::listen. Output goes to a string
 * stream and warnings to a string, a line each, for the test to read once the loop has ended.
 */
#include "listening.hpp"

#include <chrono>
#include <exception>

#include "harness/check.hpp"
#include "sandbox.hpp"

using namespace std::chrono_literals;

namespace vorn_test {

StartedListener::StartedListener(const vorn::ListenerPaths& paths)
    : paths_(paths),
      lock_(vorn::ListenerLock::take(paths)),
      registration_(paths, "unit", lock_, false) {}

int StartedListener::listen(const vorn::ListenOptions& options, vorn::Output& out,
                            const vorn::ListenHooks& hooks) {
  return vorn::listen(paths_, registration_, options, out, hooks);
}

vorn::ListenerRecord ListenerFixture::record() const {
  return harness::require_value(vorn::read_record(paths.info), "listener record");
}

std::vector<std::string> records_ahead(const vorn::ListenerPaths& paths) {
  auto names = file_names(paths.dir);
  std::erase_if(names, [](const std::string& name) { return !vorn::is_record_ahead_name(name); });
  return names;
}

OnceRun listen_once(ListenerFixture& f, std::chrono::hours retention) {
  std::ostringstream out;
  StreamOutput sink(out);
  OnceRun run;
  run.code = StartedListener(f.paths).listen(
      {.once = true, .pulse_interval = 50ms, .retention = retention}, sink,
      {{}, {}, [&](const std::string& text) { run.warnings += text + "\n"; }});
  run.out = out.str();
  return run;
}

// loop_ is declared last in the class, so the flags, the stream and the strings that the lambda
// uses are built before the thread starts.
RunningListener::RunningListener(const ListenerFixture& f, vorn::ListenOptions options)
    : listener_(f.paths), options_(options), loop_([this] {
        StreamOutput sink(out_);
        try {
          listener_.listen(options_, sink,
                           {[this] { return stop_.load(); },
                            {},
                            [this](const std::string& text) { warnings_ += text + "\n"; }});
        } catch (const std::exception& error) {
          // An exception that left the thread function would end the whole process, so its text is
          // kept for error().
          error_ = error.what();
        }
        ended_ = true;
      }) {}

// After the first join the thread is no longer joinable, so the destructor can call this again
// after a test did.
void RunningListener::stop() {
  stop_ = true;
  if (loop_.joinable()) loop_.join();
}

}  // namespace vorn_test
