/*
 * Carries out the file side of a runner's requests when a run begins, and takes back the
 * premature-exit file when it ends.
 */
#include "runner_protocol.hpp"

#include <system_error>

#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/text.hpp"

namespace harness {

RunnerProtocol::RunnerProtocol(const Options& options) {
  if (!options.temp_root.empty()) {
    platform::set_temp_root(platform::path_from_utf8(options.temp_root));
  }
  // The runner only asks whether the file exists.
  if (!options.shard_status_file.empty()) {
    platform::replace_file(platform::path_from_utf8(options.shard_status_file), "");
  }
  if (!options.premature_exit_file.empty()) {
    // Stays empty unless the option is set, which is how the destructor knows there is nothing to
    // remove.
    premature_exit_file_ = platform::path_from_utf8(options.premature_exit_file);
    platform::replace_file(premature_exit_file_, "");
  }
}

RunnerProtocol::~RunnerProtocol() {
  if (premature_exit_file_.empty()) return;
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(premature_exit_file_, ignored);
}

}  // namespace harness
