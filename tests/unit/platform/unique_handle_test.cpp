// The owner every descriptor and handle of the platform layer is: each value closed exactly once.

#include "platform/unique_handle.hpp"

#include <string>
#include <utility>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace {

// Records what it closes instead of closing it, so a double close or a leak shows as a list.
thread_local std::string closed;

struct RecordingTraits {
  using Value = int;
  static constexpr Value kNone = -1;
  static bool owns(Value value) noexcept { return value >= 0; }
  static void close(Value value) noexcept { closed += std::to_string(value) + " "; }
};

using Owner = platform::UniqueHandle<RecordingTraits>;

}  // namespace

HARNESS_TEST(moving_an_owner_closes_each_value_once) {
  closed.clear();
  {
    Owner first(3);
    Owner second(std::move(first));
    harness::require_eq(first.get(), -1, "moved-from owner");
    HARNESS_REQUIRE(!first && second);
    Owner third(5);
    third = std::move(second);  // closes 5, takes 3
    harness::require_eq(closed, "5 ", "after move assignment");
    Owner& same = third;
    third = std::move(same);  // keeps 3
    harness::require_eq(closed, "5 ", "after self-assignment");
    harness::require_eq(third.get(), 3, "self-assigned owner");
  }
  harness::require_eq(closed, "5 3 ", "after destruction");
}

HARNESS_TEST(release_gives_up_and_reset_replaces) {
  closed.clear();
  {
    Owner owner(4);
    harness::require_eq(owner.release(), 4, "released value");
    HARNESS_REQUIRE(!owner);
    owner.reset();  // owns nothing: closes nothing
    owner.reset(7);
    owner.reset(8);  // closes 7
    harness::require_eq(closed, "7 ", "after reset");
  }
  harness::require_eq(closed, "7 8 ", "after destruction");
  closed.clear();
  { const Owner none; }
  harness::require_eq(closed, "", "default owner");
}
