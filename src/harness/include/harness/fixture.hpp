#pragma once
// Tests with a fixture: what the test works on, set up before it and torn down after it.
//
//   struct Home {
//     Home();                    // setup
//     ~Home() noexcept(false);   // teardown; noexcept(false) lets a check in it fail the test
//     std::filesystem::path root;
//   };
//   HARNESS_FIXTURE_TEST(starts_empty, Home& home) { ... home.root ... }
//
// A fixture's constructor is its setup and its destructor its teardown, which runs also when
// the test fails. Each test gets a fresh instance, unless the type derives from
// harness::SharedFixture: then the tests that name it share one instance, set up before the
// first of them and torn down after the last of them in each process that runs any (so once
// per test with --isolate). A failure in setup fails the tests it leaves without their fixture
// with "fixture setup failed: ..." (a shared fixture tries once); one in teardown fails the
// test it ran after with "fixture teardown failed: ...", unless that test failed already.

#include <exception>
#include <initializer_list>
#include <type_traits>

#include "harness/harness.hpp"

namespace harness {

/// Base of a fixture type whose tests share one instance.
struct SharedFixture {};

namespace detail {

/// Making and ending an instance of a fixture type, out of the header's templates.
struct FixtureType {
  void* (*create)();
  void (*destroy)(void*);
};

template <typename F>
constexpr FixtureType kFixtureType{[]() -> void* { return new F(); },
                                   [](void* fixture) { delete static_cast<F*>(fixture); }};

/// The one instance of a shared fixture type and who still needs it in this process.
struct SharedFixtureState;

SharedFixtureState& make_shared_fixture_state(const FixtureType& type);

/// The state of F's instance when F is shared; nullptr when each test gets its own.
template <typename F>
SharedFixtureState* shared_fixture_state() {
  if constexpr (std::is_base_of_v<SharedFixture, F>) {
    static SharedFixtureState& state = make_shared_fixture_state(kFixtureType<F>);
    return &state;
  } else {
    return nullptr;
  }
}

/// Runs `body` on a fresh instance of `type`, or on the shared one of `shared` when it is not
/// null, with setup and teardown as the header says.
void run_with_fixture(const FixtureType& type, SharedFixtureState* shared, void (*body)(void*));

template <typename Body>
struct FixtureOfBody;
template <typename F>
struct FixtureOfBody<void (*)(F&)> {
  using type = std::remove_const_t<F>;
};

template <auto Body>
Outcome fixture_test() {
  using F = typename FixtureOfBody<decltype(Body)>::type;
  run_with_fixture(kFixtureType<F>, shared_fixture_state<F>(),
                   [](void* fixture) { Body(*static_cast<F*>(fixture)); });
  return Outcome::pass();
}

/// Registers a test with a fixture; a shared one learns of the test, to count its users.
bool register_fixture_test(const TestSite& site, TestBody body, SharedFixtureState* shared,
                           std::initializer_list<Tag> tags);

template <auto Body>
bool register_fixture_test(const TestSite& site, std::initializer_list<Tag> tags) {
  using F = typename FixtureOfBody<decltype(Body)>::type;
  return register_fixture_test(site, &fixture_test<Body>, shared_fixture_state<F>(), tags);
}

}  // namespace detail

}  // namespace harness

/// Defines and registers a test whose body gets a fixture, named with its type in the body's
/// parameter: HARNESS_FIXTURE_TEST(name, Fixture& fixture, tags...) { body }.
#define HARNESS_FIXTURE_TEST(name, fixture, ...)                                       \
  static void name(fixture);                                                           \
  [[maybe_unused]] static const bool name##_registered =                               \
      ::harness::detail::register_fixture_test<static_cast<void (*)(fixture)>(&name)>( \
          HARNESS_DETAIL_SITE("HARNESS_FIXTURE_TEST(", name), {__VA_ARGS__});          \
  static void name(fixture)
