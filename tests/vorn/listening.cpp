#include "listening.hpp"

#include <chrono>
#include <exception>

#include "harness/check.hpp"
#include "sandbox.hpp"

using namespace std::chrono_literals;

namespace vorn_test {

vorn::ListenerRecord ListenerFixture::record() const {
  return harness::require_value(vorn::read_record(paths.info), "listener record");
}

std::vector<std::string> records_ahead(const vorn::ListenerPaths& paths) {
  auto names = file_names(paths.dir);
  std::erase_if(names, [](const std::string& name) { return !vorn::is_record_ahead_name(name); });
  return names;
}

OnceRun listen_once(ListenerFixture& f, std::chrono::hours retention) {
  const auto lock = vorn::ListenerLock::take(f.paths);
  vorn::Registration registration(f.paths, "unit", lock, false);
  std::ostringstream out;
  StreamOutput sink(out);
  OnceRun run;
  run.code = vorn::listen(f.paths, registration,
                          {.once = true, .pulse_interval = 50ms, .retention = retention}, sink,
                          {{}, {}, [&](const std::string& text) { run.warnings += text + "\n"; }});
  run.out = out.str();
  return run;
}

RunningListener::RunningListener(const ListenerFixture& f, vorn::ListenOptions options)
    : lock_(vorn::ListenerLock::take(f.paths)),
      registration_(f.paths, "unit", lock_, false),
      options_(options),
      loop_([this, &f] {
        StreamOutput sink(out_);
        try {
          vorn::listen(f.paths, registration_, options_, sink,
                       {[this] { return stop_.load(); },
                        {},
                        [this](const std::string& text) { warnings_ += text + "\n"; }});
        } catch (const std::exception& error) {
          error_ = error.what();
        }
        ended_ = true;
      }) {}

void RunningListener::stop() {
  stop_ = true;
  if (loop_.joinable()) loop_.join();
}

}  // namespace vorn_test
