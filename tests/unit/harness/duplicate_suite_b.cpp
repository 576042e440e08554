// The other half of the suite with two tests of one name.

#include "harness/harness.hpp"

HARNESS_TEST(single) {}

HARNESS_TEST(twin) {}
