#pragma once
// What a run tells the shared fixtures of harness/fixture.hpp.

#include <span>
#include <string>
#include <vector>

#include "selection.hpp"

namespace harness {

/// Before this process runs `jobs`: each shared fixture learns how many of the jobs that run
/// use it, so that the last of them tears it down.
void expect_shared_fixture_users(std::span<const Job> jobs);

/// After the run: tears down the shared fixtures still set up (their last tests did not run,
/// as in an interrupted run); returns a message for each teardown that failed.
std::vector<std::string> tear_down_shared_fixtures();

}  // namespace harness
