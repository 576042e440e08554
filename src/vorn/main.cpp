// vorn: carries messages between listeners through on-disk inboxes, and hands over to a newer
// installed copy of itself when the host application has installed one.

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/private_files.hpp"
#include "platform/standard_streams.hpp"
#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/environment.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/standard_error.hpp"
#include "vorn/trampoline.hpp"

namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

// The arguments after the program, as UTF-8 (Windows hands main() a lossy code-page form).
std::vector<std::string> arguments(int argc, char** argv) {
  try {
    auto all = platform::command_line_arguments();
    if (!all.empty()) {
      all.erase(all.begin());
      return all;
    }
  } catch (const std::system_error&) {
    // The system could not say; main()'s own arguments are the next best.
  }
  return {argv + 1, argv + argc};
}

// The command's exit code, unless its output did not reach its file: a script reading an empty
// file must learn that it is not an empty answer.
int finish(int code) {
  const auto error = platform::finish_standard_output();
  if (!error) return code;
  vorn::say("vorn: cannot write standard output: " + error.message() + "\n");
  return code == vorn::kExitOk ? vorn::kExitError : code;
}

}  // namespace

int main(int argc, char** argv) {
  // Messages and records are their owner's alone, whatever umask the host started us with.
  platform::keep_new_files_private();
  // Before anything opens a file, which would otherwise take a closed stream's place.
  const auto closed = platform::open_closed_standard_streams();
  // Poll output is counted in bytes; Windows would otherwise add a "\r" before each "\n".
  platform::use_binary_standard_streams();
  // Room for the longest help: a write that fails once the buffer overflows leaves only the
  // stream's error flag, while the flush at exit still gets the system's reason (a full disk).
  // The buffer is given: glibc ignores the size of one it is to allocate itself.
  static char output_buffer[kOutputBufferBytes];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  const auto args = arguments(argc, argv);
  try {
    auto environment = vorn::Environment::from_process();
    environment.output_closed = closed.output;
    vorn::run_trampoline(environment, args);
    return finish(vorn::run_command(environment, args));
  } catch (const vorn::UsageError& error) {
    vorn::say(std::string{"vorn: "} + error.what() + "\nTry 'vorn --help'.\n");
    return finish(vorn::kExitUsage);
  } catch (const std::exception& error) {
    vorn::say(std::string{"vorn: "} + error.what() + "\n");
    return finish(vorn::kExitError);
  }
}
