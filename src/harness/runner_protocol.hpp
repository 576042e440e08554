#pragma once
// What a runner that starts this executable and spreads tests over machines expects of a run
// besides its report: files it watches and the temporary directory it hands out.

#include <filesystem>

#include "options.hpp"

namespace harness {

/// Lives as long as a run. Creating it makes `options.temp_root` the temporary directory of the
/// tests and of every process they start, touches the shard status file (so the runner knows
/// shards are honoured) and creates the premature-exit file; destroying it, which a run that
/// ends in order does, removes that file again. A process that ends in the middle of a run
/// leaves it behind for the runner to see. Throws std::system_error when a step fails.
class RunnerProtocol {
 public:
  explicit RunnerProtocol(const Options& options);
  ~RunnerProtocol();
  RunnerProtocol(const RunnerProtocol&) = delete;
  RunnerProtocol& operator=(const RunnerProtocol&) = delete;

 private:
  std::filesystem::path premature_exit_file_;
};

}  // namespace harness
