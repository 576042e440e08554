#pragma once
// Starting and waiting for a child through plain POSIX (posix_spawn, waitpid), shared by the
// POSIX bodies of the process facilities, with the steps only Linux has declared apart: their
// bodies are in process_linux.cpp. Private to the platform layer; POSIX only.

#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/inherited_process.hpp"
#include "platform/process.hpp"
#include "process_spec.hpp"

extern char** environ;

namespace platform::detail {

/// The argument and environment vectors of a child, with the strings they point into.
class ExecImage {
 public:
  ExecImage(const ProcessSpec& spec, const std::string& context) : program_(spec.program) {
    if (const char* reason = detail::spec_error(spec)) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              context + ": " + reason);
    }
    std::vector<std::string_view> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      inherited.emplace_back(*entry);
    }
    args_ = spec.args;
    env_ = detail::overlay_environment(inherited, spec.env, std::equal_to<std::string_view>{});

    argv_.reserve(args_.size() + 2);
    argv_.push_back(const_cast<char*>(program_.c_str()));
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    envp_.reserve(env_.size() + 1);
    for (std::string& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  const char* path() const noexcept { return program_.c_str(); }
  char* const* argv() const noexcept { return argv_.data(); }
  char* const* envp() const noexcept { return envp_.data(); }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

/// Starts `image`. `streams` become the child's standard input, output and error; without
/// them it shares ours. With `own_group`, the child leads a new process group, so that it can
/// be ended together with everything it starts.
pid_t spawn(const ExecImage& image, std::optional<std::array<int, 3>> streams, bool own_group,
            const std::string& context);

/// Waits for child `pid` to end and returns its wait status.
int wait_for(pid_t pid, const std::string& context);

/// Waits for `pid`, which runs in our place: a stop asked of us is its to act on.
ProcessEnd wait_in_our_place(pid_t pid, const std::string& context);

/// Linux: makes the child close every descriptor above the standard streams, including those
/// another library opened without close-on-exec (posix_spawn_file_actions_addclosefrom_np).
/// Returns 0 or the error, as posix_spawn_file_actions_* do.
int close_descriptors_above_streams(posix_spawn_file_actions_t& actions) noexcept;

/// Linux: ties this copy's end to its original's (PR_SET_PDEATHSIG); false when the original
/// ended before the tie held.
bool tie_to_original(pid_t original) noexcept;

/// Linux: whether process `pid` has exited and waits to be reaped (a zombie, from /proc).
bool is_unreaped(pid_t pid) noexcept;

/// Linux: how many threads this process runs (/proc/self/task); nothing when it cannot say.
std::optional<std::size_t> thread_count();

}  // namespace platform::detail
