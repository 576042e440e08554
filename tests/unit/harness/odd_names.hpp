#pragma once

#include <string_view>

// Test names holding what CMake, CTest and shells give a meaning to, in byte order as a registry
// is. odd_names_suite has a test of each name; discovery_test checks that CTest registers each
// under its name and hands it back to the suite unchanged. The last one is an ignored test.
inline constexpr std::string_view kOddNames[] = {
    "  spaces around  ",
    R"(back\slash \; and \\ pairs)",
    "bracket [=[ opens ]] and ]=]",
    "bracket ]==] closes",
    "caf\u00e9 \u65e5\u672c",
    "dollar ${HOME} $ENV{PATH} $<CONFIG> @ONLY@",
    "ends with a bracket]",
    "hash # not a comment",
    "plain_identifier",
    R"(quotes "double" (and) 'single')",
    "semi;colon;;twice",
};

inline constexpr std::string_view kIgnoredOddName = "zz ignored ]] too";

// A --skip pattern that no name holds, which the CMake side passes in EXTRA_ARGS
// (tests/unit/harness/CMakeLists.txt): it must arrive as one argument, unchanged.
inline constexpr const char* kNeverMatches = "no test ]=] has;this $name";

// The test that has tags, which CTest must list beside the LABELS the CMake side gives.
inline constexpr std::string_view kTaggedOddName = "plain_identifier";
inline constexpr const char* kOddNameTags = "tagged,second";
