/*
 * Program entry point that leaves the whole run to run_registered_tests.
 */
#include "harness/harness.hpp"

int main() { harness::run_registered_tests(); }
