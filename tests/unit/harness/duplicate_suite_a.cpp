// Half of a suite that registers two tests under one name, which the runner must refuse.

#include "harness/harness.hpp"

HARNESS_TEST(twin) {}
