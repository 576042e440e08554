#include "supervisor.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "event_stream.hpp"
#include "executor.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/self.hpp"
#include "platform/temp_dir.hpp"
#include "platform/terminal.hpp"
#include "platform/text.hpp"
#include "reporter.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// How long the reader sleeps when the child has sent nothing new: short, since it delays lines.
constexpr std::chrono::milliseconds kIdle{2};

// The child runs on a thread of its own, so that this one can read what it sends meanwhile.
class Child {
 public:
  explicit Child(platform::ProcessSpec spec)
      : thread_([this, spec = std::move(spec)] {
          try {
            end_ = platform::run_in_our_place(spec);
          } catch (...) {
            error_ = std::current_exception();
          }
          ended_.store(true);
        }) {}

  bool ended() const noexcept { return ended_.load(); }

  // Once ended(): how it ended; throws what starting or waiting for it threw.
  platform::ProcessEnd end() const {
    if (error_) std::rethrow_exception(error_);
    return end_;
  }

 private:
  platform::ProcessEnd end_;
  std::exception_ptr error_;
  std::atomic<bool> ended_{false};
  std::jthread thread_;
};

// Passes on what the child sent until it ended and everything it sent was read. The file is
// opened afresh for what it gained: a stream that met its end once does not see more on every
// platform.
void follow(const std::filesystem::path& file, const Child& child, EventReader& reader) {
  std::uintmax_t offset = 0;
  for (;;) {
    const bool ended = child.ended();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > offset) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      std::string bytes(size - offset, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(in.gcount()));
      offset += bytes.size();
      reader.feed(bytes);
      if (!bytes.empty()) continue;
    }
    if (ended) return;
    std::this_thread::sleep_for(kIdle);
  }
}

// The reporters the options ask for; the report people read and the JSON events go to `out`.
FanoutReporter make_run_reporters(const Options& options, const std::string& program,
                                  std::ostream& out) {
  FanoutReporter reporter;
  const bool terminal = platform::stdout_is_color_terminal();
  const bool color = wants_color(options.color, terminal, [](std::string_view name) {
    return platform::environment_variable(name);
  });
  switch (options.format) {
    case Format::json:
      reporter.add(make_json_reporter(out, program));
      break;
    case Format::terse:
      reporter.add(make_terse_reporter(out, color, terminal));
      break;
    case Format::pretty:
      reporter.add(make_console_reporter(out, color, terminal));
      break;
  }
  if (!options.junit_path.empty()) {
    reporter.add(make_junit_reporter(platform::path_from_utf8(options.junit_path), program));
  }
  return reporter;
}

std::string tests_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " test" : " tests");
}

// Reports the tests of a run whose process ended before it finished: those running as the cause
// (or as interrupted, after a second interrupt), those never started as not run.
void report_early_end(EventReader& reader, Reporter& reporter, const platform::ProcessEnd& end,
                      RunSummary summary) {
  const std::vector<const TestDescriptor*> running = reader.running();
  summary.not_run = reader.selected().size() - summary.passed - summary.failed - summary.ignored -
                    summary.interrupted - running.size();
  const std::optional<std::string> crash = platform::crash_description(end);
  Status status = Status::failed;
  std::string message;
  std::string type;
  std::string notice;
  if (platform::interrupt_count() > 1) {
    status = Status::interrupted;
    message = "interrupted twice: the run ended while the test ran";
    summary.interrupted_run = true;
  } else if (crash) {
    type = kCrashed;
    message = "crashed: " + *crash;
    if (running.size() > 1) {
      message += " (one of " + tests_text(running.size()) + " running at the time caused it)";
    }
    notice = message;
    summary.not_run_reason = "the run crashed";
  } else {
    type = kExited;
    message = "ended the process (exit status " + std::to_string(end.exit_code.value_or(0)) +
              ") before it finished";
    notice = message + "; " + tests_text(summary.not_run) + " did not run";
    summary.not_run_reason = "a test ended the process";
  }
  if (running.empty() && status == Status::failed) {
    std::cerr << "error: the test process " << (crash ? "crashed: " + *crash : message)
              << " while no test ran; " << tests_text(summary.not_run) << " did not run\n";
    summary.interrupted_run = true;
  }
  for (const TestDescriptor* test : running) {
    if (!notice.empty()) reporter.test_notice(*test, notice);
    reporter.test_finished({test, status, message, {}, {}, type, {}});
    count_result(summary, status);
  }
  reporter.run_finished(summary);
}

}  // namespace

int supervise(std::span<const TestDescriptor> rows, const Selection& selection,
              const Options& options, const std::string& program,
              const std::vector<std::string>& args) {
  const auto start = Clock::now();
  try {
    platform::catch_interrupts();
    const platform::TempDir directory("harness-events-");
    const std::filesystem::path file = directory.path() / "events";
    platform::replace_file(file, "");
    FanoutReporter reporter = make_run_reporters(options, program, std::cout);
    EventReader reader(rows, reporter);
    platform::ProcessSpec spec{platform::current_executable(),
                               {args.begin() + std::min<std::size_t>(1, args.size()), args.end()},
                               {{kEventFileVariable, platform::path_to_utf8(file)}}};
    const Child child(std::move(spec));
    follow(file, child, reader);
    const platform::ProcessEnd end = child.end();
    if (reader.run_finished() && end.exit_code) return *end.exit_code;
    // A child that stopped before the run began has said why.
    if (!reader.run_started()) return end.exit_code.value_or(kFailureStatus);
    if (!reader.run_finished()) {
      RunSummary summary = reader.tallies();
      summary.filtered_out = selection.filtered_out;
      summary.elapsed = Clock::now() - start;
      report_early_end(reader, reporter, end, std::move(summary));
    } else {
      std::cerr << "error: the test process crashed after the run: "
                << platform::crash_description(end).value_or("?") << '\n';
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << '\n';
  }
  return kFailureStatus;
}

}  // namespace harness
