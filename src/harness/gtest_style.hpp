#pragma once
// GoogleTest's command line and names, for the editors and tools that speak it (CMake's
// gtest_discover_tests, IDE test explorers): its flags map onto our options, and each test has
// a GoogleTest name, "Suite.Test".

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "reporter.hpp"
#include "selection.hpp"

namespace harness {

/// The GoogleTest name of `test`: its suite (or `default_suite` outside one), a dot, and its
/// name in the suite, that name after "DISABLED_" for an ignored test, as GoogleTest marks a
/// disabled one.
std::string gtest_name(const TestDescriptor& test, std::string_view default_suite);

/// Sets `options` from the GoogleTest flags among `args` (--gtest_filter=..., --gtest_list_tests,
/// ...) and returns the other arguments, in their order. Throws UsageError for a GoogleTest
/// flag this harness does not know or a value it cannot take.
std::vector<std::string> take_gtest_flags(std::span<const std::string> args, Options& options);

/// Whether `name` passes a --gtest_filter.
bool gtest_filter_selects(const GtestFlags& flags, std::string_view name);

/// What GoogleTest's flags or --format gtest leave for the runner to settle once it knows the
/// program's name: the suite of the tests outside one, and the report's name in a
/// --gtest_output directory.
void settle_gtest_flags(Options& options, std::string_view program);

/// --gtest_list_tests: the tests of `jobs` by suite ("Suite." and then each test on a line of
/// its own, two blanks in), each suite where its first test stands.
void list_gtest_tests(std::span<const Job> jobs, std::string_view default_suite, std::ostream& out);

/// The listing as GoogleTest writes it with --gtest_output=xml: every test with its file and
/// line, for tools that show where a test stands.
std::string gtest_listing_xml(std::span<const Job> jobs, std::string_view default_suite);

/// GoogleTest's console lines: "[ RUN      ] Suite.Test", what the test wrote, then
/// "[       OK ] Suite.Test (N ms)" or "[  FAILED  ] ..." with the failure at "file:line:
/// Failure", and its summary at the end. `runs_ignored`: ignored tests run (they are not
/// counted as disabled).
std::unique_ptr<Reporter> make_gtest_reporter(std::ostream& out, bool color,
                                              std::string default_suite, bool runs_ignored);

}  // namespace harness
