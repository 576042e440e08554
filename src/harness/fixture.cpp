#include "harness/fixture.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "reported_error.hpp"
#include "shared_fixtures.hpp"

namespace harness {

namespace detail {

// An exception from a fixture's setup or teardown, kept as its message and place: the tests a
// shared fixture's failed setup affects run on several threads, and each throws its own copy
// rather than all of them sharing, and the last destroying, one exception object.
struct FixtureError {
  std::string message;
  std::optional<std::source_location> where;  // of a failed check
};

// The fixture a test runs on, or why it has none: a failure, or a skip's reason.
struct Setup {
  void* instance = nullptr;
  std::optional<FixtureError> failure;
  std::optional<std::string> skipped;
};

struct SharedFixtureState {
  explicit SharedFixtureState(const FixtureType& fixture_type) : type(fixture_type) {}
  const FixtureType& type;
  std::mutex mutex;
  bool set_up = false;  // setup was tried since the last teardown
  Setup setup;
  long users = 0;  // tests of this process's run that are still to finish
};

}  // namespace detail

namespace {

using detail::FixtureError;
using detail::FixtureType;
using detail::Setup;
using detail::SharedFixtureState;

// Which shared fixture each registered test uses, by the test's name (which the registry keeps
// for the program's life); never destroyed, like the registry.
std::unordered_map<const char*, SharedFixtureState*>& users_by_name() {
  static auto* const users = new std::unordered_map<const char*, SharedFixtureState*>;
  return *users;
}

std::vector<SharedFixtureState*>& shared_states() {
  static auto* const states = new std::vector<SharedFixtureState*>;
  return *states;
}

FixtureError fixture_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TestFailure& failure) {
    return {failure.message(), failure.where()};
  } catch (const std::exception& failure) {
    return {failure.what(), std::nullopt};
  } catch (...) {
    return {"an exception that is not a std::exception", std::nullopt};
  }
}

// Reports `error`, from a fixture's setup or teardown, as the failure of the test it affects;
// a failed check keeps its place.
[[noreturn]] void fail_fixture(std::string_view phase, const FixtureError& error) {
  std::string message = "fixture " + std::string(phase) + " failed: " + error.message;
  if (error.where) throw TestFailure(std::move(message), *error.where);
  throw ReportedError(std::move(message));
}

Setup set_up(const FixtureType& type) {
  try {
    return {.instance = type.create(), .failure = std::nullopt, .skipped = std::nullopt};
  } catch (const TestSkipped& skip) {
    return {.instance = nullptr, .failure = std::nullopt, .skipped = skip.reason()};
  } catch (...) {
    return {.instance = nullptr,
            .failure = fixture_error(std::current_exception()),
            .skipped = std::nullopt};
  }
}

// Forgets the shared instance, to be set up again if asked for, and returns it (nullptr when
// there is none); the caller holds the state's lock.
void* taken_down(SharedFixtureState& state) {
  state.set_up = false;
  return std::exchange(state.setup, {}).instance;
}

bool is_skip(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TestSkipped&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The shared instance, set up by the first test that needs it; the others wait for that. A
// setup that failed is not tried again before a teardown: every test gets its failure, copied
// under the lock.
Setup acquire(SharedFixtureState& state) {
  const std::lock_guard lock(state.mutex);
  if (!state.set_up) {
    state.set_up = true;
    state.setup = set_up(state.type);
  }
  return state.setup;
}

// One test is done with the shared instance; the last one tears it down. A test run again
// (--retries) counts past zero and so gets a fresh setup and teardown of its own.
void release(SharedFixtureState& state) {
  const std::lock_guard lock(state.mutex);
  if (--state.users > 0) return;
  if (void* instance = taken_down(state)) state.type.destroy(instance);
}

}  // namespace

namespace detail {

SharedFixtureState& make_shared_fixture_state(const FixtureType& type) {
  return *shared_states().emplace_back(new SharedFixtureState(type));
}

void run_with_fixture(const FixtureType& type, SharedFixtureState* shared, void (*body)(void*)) {
  const Setup setup = shared != nullptr ? acquire(*shared) : set_up(type);
  std::exception_ptr body_failure;
  if (setup.instance != nullptr) {
    try {
      body(setup.instance);
    } catch (...) {
      body_failure = std::current_exception();
    }
  }
  std::exception_ptr teardown_failure;
  try {
    if (shared != nullptr) {
      release(*shared);
    } else if (setup.instance != nullptr) {
      type.destroy(setup.instance);
    }
  } catch (...) {
    teardown_failure = std::current_exception();
  }
  if (setup.failure) fail_fixture("setup", *setup.failure);
  if (setup.skipped) skip(*setup.skipped);
  // The test's own failure comes first: a teardown that then fails too is its consequence. A
  // test that skipped itself has no failure to show instead.
  if (body_failure && !(teardown_failure && is_skip(body_failure))) {
    std::rethrow_exception(body_failure);
  }
  if (teardown_failure) fail_fixture("teardown", fixture_error(teardown_failure));
}

bool register_fixture_test(const TestSite& site, TestBody body, SharedFixtureState* shared,
                           std::initializer_list<Tag> tags) {
  const char* name = stored_name(site);
  if (shared != nullptr) users_by_name().emplace(name, shared);
  return register_test(name, site, body, tags);
}

}  // namespace detail

void expect_shared_fixture_users(std::span<const Job> jobs) {
  for (SharedFixtureState* state : shared_states()) state->users = 0;
  const auto& users = users_by_name();
  if (users.empty()) return;
  for (const Job& job : jobs) {
    const auto found = users.find(job.test->name);
    if (job.run && found != users.end()) ++found->second->users;
  }
}

std::vector<std::string> tear_down_shared_fixtures() {
  std::vector<std::string> failures;
  for (SharedFixtureState* state : shared_states()) {
    const std::lock_guard lock(state->mutex);
    state->users = 0;
    void* instance = taken_down(*state);
    if (instance == nullptr) continue;
    try {
      state->type.destroy(instance);
    } catch (...) {
      failures.push_back("fixture teardown failed: " +
                         fixture_error(std::current_exception()).message);
    }
  }
  return failures;
}

}  // namespace harness
